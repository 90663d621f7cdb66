// Which proxy, if any, a request to an address goes through: for a preconfigured session the
// usual variables (http_proxy, then all_proxy / ALL_PROXY, with no_proxy / NO_PROXY naming the
// hosts reached directly), else the session's own setting. The upper-case HTTP_PROXY is not
// read: a CGI-style parent sets it from a request's "Proxy" header.
#pragma once

#include <optional>
#include <string_view>

#include "base/windef.h"
#include "inet/http_transfer.h"
#include "inet/http_url.h"

namespace platform::inet {

// 0 with `proxy` set or empty, or the code of a proxy address that cannot be used.
LONG ChooseProxy(const ProxySetting& setting, const HttpUrl& destination,
                 std::optional<HttpUrl>& proxy);

// Whether `host` is on a bypass list: entries split by commas, semicolons or spaces; "*" is every
// host, a name matches itself and the names under it (a leading "*." or "." changes nothing), an
// address or address/prefix its addresses, and "<local>" the names without a dot.
bool Bypassed(std::string_view list, std::string_view host);

}  // namespace platform::inet
