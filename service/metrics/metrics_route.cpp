#include "metrics_route.h"

#include <string>

#include "service_metrics.h"

namespace kvo::service {

namespace {

HttpResponse PlainText(int status, const std::string& message) {
    return {.status = status,
            .content_type = "text/plain; charset=utf-8",
            .headers = {},
            .body = message + "\n",
            .reason = message};
}

}  // namespace

void MetricsRoute::Register(RouteTable& routes, RouteTable::OperatorCheck operator_check) {
    routes.AddScope({.prefix = std::string(kPath) + "/",
                     .refuse = PlainText,
                     .not_found = "Not found",
                     .not_allowed = "Method not allowed",
                     .operator_check = std::move(operator_check)});
    routes.Add({.path = std::string(kPath),
                .prefix = false,
                .accepts = {},
                .methods = RouteTable::kRead,
                .needs_operator = true,
                .handler = RouteTable::Answering([](const HttpRequest&) {
                    return HttpResponse{.status = 200,
                                        .content_type = std::string(ServiceMetrics::kContentType),
                                        .headers = {{"Cache-Control", "no-store"}},
                                        .body = ServiceMetrics::Instance().Text(),
                                        .reason = {}};
                }),
                .queue = nullptr,
                .refuse = {}});
}

}  // namespace kvo::service
