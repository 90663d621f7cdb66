/*
 * Decides between a direct connection and a proxy. `ChooseProxy` takes an address and a bypass
 * list from the environment or the session, tests the destination with `Bypassed`, and parses the
 * proxy's address only if it is needed. A bypassed host therefore never fails on a malformed proxy
 * address.
 */
#include "inet/proxy_choice.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <cstdlib>

#include "base/ascii.h"
#include "base/winerror.h"

namespace platform::inet {

namespace {

namespace ip = boost::asio::ip;

// The first variable that is set and not empty wins; an empty one counts as unset. The view points
// into the environment, so it must be used before the environment changes.
std::string_view Variable(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
    return text.size() >= end.size() &&
           platform::ascii::EqualsIgnoringCase(text.substr(text.size() - end.size()), end);
}

bool AddressMatches(std::string_view entry, const ip::address& address) {
    boost::system::error_code error;
    const std::string text(entry);
    if (entry.find('/') == std::string_view::npos) {
        const ip::address listed = ip::make_address(text, error);
        return !error && listed == address;
    }
    if (address.is_v4()) {
        const ip::network_v4 network = ip::make_network_v4(text, error);
        return !error && ip::network_v4(address.to_v4(), network.prefix_length()).network() ==
                             network.network();
    }
    const ip::network_v6 network = ip::make_network_v6(text, error);
    return !error &&
           ip::network_v6(address.to_v6(), network.prefix_length()).network() == network.network();
}

bool NameMatches(std::string_view entry, std::string_view host) {
    if (entry.starts_with("*.")) {
        entry.remove_prefix(2);
    } else if (entry.starts_with('.')) {
        entry.remove_prefix(1);
    }
    if (entry.empty() || !EndsWithIgnoringCase(host, entry)) {
        return false;
    }
    return host.size() == entry.size() || host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

bool Bypassed(std::string_view list, std::string_view host) {
    // A fully qualified "host." must match the entry "host".
    while (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    boost::system::error_code error;
    const ip::address address = ip::make_address(std::string(host), error);
    const bool is_address = !error;
    constexpr std::string_view kSeparators = ", ;\t";
    while (!list.empty()) {
        const std::size_t start = list.find_first_not_of(kSeparators);
        if (start == std::string_view::npos) {
            break;
        }
        list.remove_prefix(start);
        const std::string_view entry = list.substr(0, list.find_first_of(kSeparators));
        list.remove_prefix(entry.size());
        if (entry == "*" ||
            (entry == "<local>" && !is_address && host.find('.') == std::string_view::npos)) {
            return true;
        }
        if (is_address ? AddressMatches(entry, address) : NameMatches(entry, host)) {
            return true;
        }
    }
    return false;
}

LONG ChooseProxy(const ProxySetting& setting, const HttpUrl& destination,
                 std::optional<HttpUrl>& proxy) {
    // Cleared first, so a direct route and a failed parse both leave `proxy` empty.
    proxy.reset();
    std::string_view address;
    std::string_view bypass;
    switch (setting.kind) {
        case ProxySetting::Kind::kDirect:
            return 0;
        case ProxySetting::Kind::kPreconfigured:
            address = Variable({"http_proxy", "all_proxy", "ALL_PROXY"});
            bypass = Variable({"no_proxy", "NO_PROXY"});
            break;
        case ProxySetting::Kind::kNamed:
            address = setting.name;
            bypass = setting.bypass;
            break;
    }
    // No address means a direct connection, even for a named or preconfigured setting.
    if (address.empty() || Bypassed(bypass, destination.host)) {
        return 0;
    }
    HttpUrl chosen;
    if (const LONG error = HttpUrl::ParseProxy(address, chosen); error != 0) {
        return error;
    }
    proxy = std::move(chosen);
    return 0;
}

}  // namespace platform::inet
