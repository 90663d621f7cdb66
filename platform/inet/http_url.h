// An http:// address taken apart as a request needs it: where to connect, what the Host header
// and the request line say, and the credentials it carries.
//     platform::inet::HttpUrl url;
//     if (platform::inet::HttpUrl::Parse("http://h:8080/a?b", url) == 0) { url.target == "/a?b" }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/windef.h"

namespace platform::inet {

struct HttpUrl {
    static constexpr std::uint16_t kHttpPort = 80;

    std::string host;  // name or address, without the brackets of a v6 address
    std::uint16_t port = kHttpPort;
    std::string authority;  // host[:port] as the Host header gives it; the port only when not 80
    std::string target;     // path and query, "/" at least; a fragment is dropped
    std::string user;       // percent-decoded; empty when the address has no user part
    std::string password;

    // 0, or ERROR_INTERNET_UNRECOGNIZED_SCHEME for a scheme other than http, or
    // ERROR_INTERNET_INVALID_URL. A proxy's address may leave out the scheme and has its own
    // default port.
    static LONG Parse(std::string_view text, HttpUrl& url);
    static LONG ParseProxy(std::string_view text, HttpUrl& url);

    // The absolute address a Location header sends a request at this address to.
    std::string Resolve(std::string_view location) const;

    // The request target a proxy takes: the whole address without credentials.
    std::string AbsoluteTarget() const { return "http://" + authority + target; }
};

}  // namespace platform::inet
