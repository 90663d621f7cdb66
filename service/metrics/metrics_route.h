// GET /metrics: ServiceMetrics in Prometheus' text format, for operators only (the same bearer
// tokens as the fleet API), so a stranger learns nothing of the traffic.
#pragma once

#include <string_view>

#include "http/route_table.h"

namespace kvo::service {

class MetricsRoute {
  public:
    static constexpr std::string_view kPath = "/metrics";

    static void Register(RouteTable& routes, RouteTable::OperatorCheck operator_check);
};

}  // namespace kvo::service
