/*
 * Registers a redirect from the bare path to the one ending in a slash, then one fixed GET
 * response per embedded file. Each response is built once, at registration, and carries the same
 * security headers.
 */
#include "fleet_site.h"

#include <string>

#include "fleet_files.h"

namespace kvo::service {

namespace {

constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// With "nosniff" a browser keeps to the declared type, so a script or style sheet given a wrong
// `type` would not run.
HttpResponse SafeContent(std::string body, std::string type) {
    return {.status = 200,
            .content_type = std::move(type),
            .headers = {{"Content-Security-Policy", kPolicy},
                        {"X-Content-Type-Options", "nosniff"},
                        {"X-Frame-Options", "DENY"},
                        {"Referrer-Policy", "no-referrer"}},
            .body = std::move(body),
            .reason = {}};
}

}  // namespace

void FleetSite::Register(RouteTable& routes) {
    routes.Add(RouteTable::Redirect("/fleet", std::string(kPath)));
    for (const EmbeddedFile& file : FleetFiles()) {
        routes.Add(RouteTable::Fixed(file.PathUnder(kPath), SafeContent(file.text, file.type)));
    }
}

}  // namespace kvo::service
