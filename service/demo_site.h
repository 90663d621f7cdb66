// The browser bridge's demo page, built into kvo-service from bridge/demo/: its files under
// "/demo/", "/demo/tests.json", the id, description and item ids of every starter test, from
// which the visitor picks one, and "/demo/values.json", how each value is shown (its unit).
#pragma once

#include <optional>
#include <string_view>

#include "http/http_response.h"

namespace kvo::service {

class DemoSite {
  public:
    static constexpr std::string_view kPath = "/demo/";

    // The answer for a GET of `path`, or nothing when the path is not the demo's.
    static std::optional<HttpResponse> Find(std::string_view path);
};

}  // namespace kvo::service
