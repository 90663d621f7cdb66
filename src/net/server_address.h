// A host text "name[:port]" as InternetConnectA takes it apart: the server's name and its port,
// port 80 when the text names none. WinINet itself reads no port out of the name.
//     ServerAddress server = ServerAddress::Parse("127.0.0.1:8640");  // "127.0.0.1", 8640
#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include "inet/wininet.h"

namespace kvo {

struct ServerAddress {
    std::string name;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;

    // A bracketed IPv6 address keeps its brackets; a text whose part after the last colon is no
    // port number stays the name whole.
    static ServerAddress Parse(std::string_view host) {
        const std::size_t colon = host.rfind(':');
        const std::size_t bracket = host.rfind(']');
        if (colon == std::string_view::npos ||
            (bracket != std::string_view::npos && bracket > colon) ||
            (bracket == std::string_view::npos && host.find(':') != colon)) {
            return {std::string(host)};
        }
        const std::string_view digits = host.substr(colon + 1);
        unsigned port = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            port == 0 || port > 65535) {
            return {std::string(host)};
        }
        return {std::string(host.substr(0, colon)), static_cast<INTERNET_PORT>(port)};
    }
};

}  // namespace kvo
