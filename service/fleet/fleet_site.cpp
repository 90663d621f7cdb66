#include "fleet_site.h"

#include <string>

#include "fleet_files.h"

namespace kvo::service {

namespace {

constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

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

std::optional<HttpResponse> FleetSite::Find(std::string_view path) {
    if (path == "/fleet") {
        return HttpResponse{.status = 302,
                            .content_type = {},
                            .headers = {{"Location", std::string(kPath)}},
                            .body = {},
                            .reason = {}};
    }
    if (const EmbeddedFile* file = EmbeddedFile::Find(FleetFiles(), kPath, path)) {
        return SafeContent(file->text, file->type);
    }
    return std::nullopt;
}

}  // namespace kvo::service
