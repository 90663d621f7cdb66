// The fleet dashboard, built into kvo-service from service/fleet/site/: its files under
// "/fleet/", served to anyone (they hold no data); the page signs in with an operator token and
// reads everything from /api/v1/. A strict Content-Security-Policy lets it run only its own
// files and talk only to this service.
#pragma once

#include <string_view>

#include "http/route_table.h"

namespace kvo::service {

class FleetSite {
  public:
    static constexpr std::string_view kPath = "/fleet/";

    // Adds a GET route for each of the dashboard's paths.
    static void Register(RouteTable& routes);
};

}  // namespace kvo::service
