/*
 * Splits http addresses into credentials, host, port and request target, and turns redirect
 * locations into full addresses. Parse and ParseProxy share ParseWith and differ in whether the
 * scheme may be missing and which port is the default. ParseWith cuts the text from the outside
 * in: scheme, fragment, target, user part, then host and port. Resolve builds on the authority and
 * target that parsing stored.
 */
#include "inet/http_url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/ascii.h"
#include "base/hex_digit.h"
#include "base/winerror.h"

namespace platform::inet {

namespace {

// What a proxy address without a port means, as for the usual proxy variables.
constexpr std::uint16_t kProxyPort = 1080;

// The scheme before ':' when `text` starts with one, else empty.
std::string_view SchemeOf(std::string_view text) {
    // Only the form is checked here, so "localhost:8080" yields "localhost"; ParseWith therefore
    // also looks for "://" after it.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) {
        return {};
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':') {
            return text.substr(0, i);
        }
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return {};
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the '%'. "%41" becomes 4 * 16 + 1 = 65, 'A', while
        // a cut or malformed one such as "%4" or "%zz" is kept as it stands.
        const int high = i + 2 < text.size() && text[i] == '%' ? HexDigitValue(text[i + 1]) : -1;
        const int low = high < 0 ? -1 : HexDigitValue(text[i + 2]);
        if (low < 0) {
            out.push_back(text[i]);
            continue;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

void SetCredentials(std::string_view userinfo, HttpUrl& url) {
    // The first colon divides the two, so a password may contain colons. Without one, the whole
    // text is the user and the password stays empty.
    const std::size_t colon = userinfo.find(':');
    url.user = PercentDecoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
        url.password = PercentDecoded(userinfo.substr(colon + 1));
    }
}

// "name", "name:port", "[v6]" or "[v6]:port", after any user part.
bool SetHostAndPort(std::string_view hostport, std::uint16_t default_port, HttpUrl& url) {
    std::string_view port_text;
    if (hostport.starts_with('[')) {
        const std::size_t close = hostport.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // For "[::1]:8080" the bracket closes at 4, giving the host "::1" without brackets and
        // ":8080" as the rest.
        url.host = std::string(hostport.substr(1, close - 1));
        std::string_view rest = hostport.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return false;
        }
        port_text = rest.empty() ? rest : rest.substr(1);
    } else {
        const std::size_t colon = hostport.find(':');
        url.host = std::string(hostport.substr(0, colon));
        port_text =
            colon == std::string_view::npos ? std::string_view() : hostport.substr(colon + 1);
    }
    url.port = default_port;
    // An empty port, as in "name:", keeps the default.
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [end, error] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The end check rejects trailing characters: "80x" stops at the 'x', and a second colon
        // fails the same way.
        if (error != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
            value > 65535) {
            return false;
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    const bool v6 = url.host.find(':') != std::string::npos;
    // The authority is rebuilt from the parsed parts: an IPv6 host gets its brackets back, the
    // user part is left out, and the port appears only when it differs from kHttpPort.
    url.authority = v6 ? "[" + url.host + "]" : url.host;
    if (url.port != HttpUrl::kHttpPort) {
        url.authority += ":" + std::to_string(url.port);
    }
    return !url.host.empty();
}

LONG ParseWith(std::string_view text, bool scheme_optional, std::uint16_t default_port,
               HttpUrl& url) {
    const std::string_view scheme = SchemeOf(text);
    const bool has_scheme = !scheme.empty() && text.substr(scheme.size()).starts_with("://");
    if (has_scheme) {
        if (!platform::ascii::EqualsIgnoringCase(scheme, "http")) {
            return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        }
        text.remove_prefix(scheme.size() + 3);
    } else if (!scheme_optional) {
        // A proxy address may omit the scheme, but here "ftp:x" is reported as an unrecognized
        // scheme and "name/path" as an invalid address.
        return scheme.empty() ? ERROR_INTERNET_INVALID_URL : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    }
    text = text.substr(0, text.find('#'));
    // npos is the largest value, so min picks whichever delimiter is present, or npos when neither
    // is. In "name?x=/y" the authority ends at the '?'.
    const std::size_t authority_end = std::min(text.find('/'), text.find('?'));
    std::string_view authority = text.substr(0, authority_end);
    const std::string_view rest =
        authority_end == std::string_view::npos ? std::string_view() : text.substr(authority_end);
    // Clears what an earlier parse left, such as a password; must come before SetCredentials.
    url = HttpUrl();
    // The last '@' ends the user part, so an unescaped '@' inside a password doesn't spill into
    // the host.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        SetCredentials(authority.substr(0, at), url);
        authority.remove_prefix(at + 1);
    }
    if (!SetHostAndPort(authority, default_port, url)) {
        return ERROR_INTERNET_INVALID_URL;
    }
    // The target starts with '/' in every case: "?q=1" becomes "/?q=1" and an empty rest becomes
    // "/".
    url.target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
    return 0;
}

}  // namespace

LONG HttpUrl::Parse(std::string_view text, HttpUrl& url) {
    return ParseWith(text, false, kHttpPort, url);
}

LONG HttpUrl::ParseProxy(std::string_view text, HttpUrl& url) {
    return ParseWith(text, true, kProxyPort, url);
}

std::string HttpUrl::Resolve(std::string_view location) const {
    // A location with its own scheme is returned unchecked; parsing it is what rejects a scheme
    // other than http.
    if (!SchemeOf(location).empty()) {
        return std::string(location);
    }
    if (location.starts_with("//")) {
        return "http:" + std::string(location);
    }
    if (location.starts_with('/')) {
        return "http://" + authority + std::string(location);
    }
    // Relative to the folder of the current path.
    const std::string_view path = std::string_view(target).substr(0, target.find('?'));
    // The query is dropped first because it may contain slashes: with target "/a/b?x=/c", the
    // location "d" gives the path "/a/d".
    return "http://" + authority + std::string(path.substr(0, path.rfind('/') + 1)) +
           std::string(location);
}

}  // namespace platform::inet
