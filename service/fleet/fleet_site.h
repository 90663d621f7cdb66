// The fleet dashboard, built into kvo-service from service/fleet/site/: its files under
// "/fleet/", served to anyone (they hold no data); the page signs in with an operator token and
// reads everything from /api/v1/. A strict Content-Security-Policy lets it run only its own
// files and talk only to this service.
#pragma once

#include <optional>
#include <string_view>

#include "http/http_response.h"

namespace kvo::service {

class FleetSite {
  public:
    static constexpr std::string_view kPath = "/fleet/";

    // The answer for a GET of `path`, or nothing when the path is not the dashboard's.
    static std::optional<HttpResponse> Find(std::string_view path);
};

}  // namespace kvo::service
