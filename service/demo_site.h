// The browser bridge's demo page, built into kvo-service from bridge/demo/: its files under
// "/demo/", and "/demo/tests.json", the id, description and item ids of every starter test, from
// which the visitor picks one. ServiceServer adds these routes with DemoSite::Route(server).
#pragma once

#include <httplib.h>

namespace kvo::service {

class DemoSite {
  public:
    static void Route(httplib::Server& server);
};

}  // namespace kvo::service
