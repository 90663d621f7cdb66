// The browser bridge's demo page, built into kvo-service from bridge/demo/: its files under
// "/demo/", "/demo/tests.json", the id, description and item ids of every starter test, from
// which the visitor picks one, and "/demo/values.json", how each value is shown (its unit).
#pragma once

#include <string_view>

#include "http/route_table.h"

namespace kvo::service {

class DemoSite {
  public:
    static constexpr std::string_view kPath = "/demo/";

    // Adds a GET route for each of the demo's paths.
    static void Register(RouteTable& routes);
};

}  // namespace kvo::service
