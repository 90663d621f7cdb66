/*
 * Registers two plain-text probe routes and builds their answers. The liveness route answers at
 * once with a fixed 200, while the readiness route runs Unready on each request and turns its text
 * into 200 when empty or 503 otherwise.
 */
#include "health_routes.h"

#include <exception>

namespace kvo::service {

namespace {

// The no-store header keeps caches from answering a later probe with an outdated state.
HttpResponse Probe(int status, std::string_view body, std::string reason) {
    return {.status = status,
            .content_type = "text/plain; charset=utf-8",
            .headers = {{"Cache-Control", "no-store"}},
            .body = std::string(body) + "\n",
            .reason = std::move(reason)};
}

RouteTable::Route ProbeRoute(std::string_view path, RouteTable::Answer answer, WorkQueue* queue) {
    return {.path = std::string(path),
            .prefix = false,
            .accepts = {},
            .methods = RouteTable::kRead,
            .needs_operator = false,
            .handler = RouteTable::Answering(std::move(answer)),
            .queue = queue,
            .refuse = {}};
}

}  // namespace

void HealthRoutes::Register(RouteTable& routes, Storage& storage, const SetupPrograms& setups,
                            WorkQueue& queue) {
    // No queue is needed here: the handler touches neither the storage nor the plug-ins, so
    // trouble with those does not change this answer.
    routes.Add(ProbeRoute(
        kHealthPath, [](const HttpRequest&) { return Probe(200, "ok", ""); }, nullptr));
    routes.Add(ProbeRoute(
        kReadyPath,
        [&storage, &setups](const HttpRequest&) {
            std::string unready = Unready(storage, setups);
            return unready.empty() ? Probe(200, "ok", "")
                                   : Probe(503, "not ready", std::move(unready));
        },
        &queue));
}

std::string HealthRoutes::Unready(Storage& storage, const SetupPrograms& setups) {
    // A failed ping arrives as an exception and becomes the reason text, so the probe answers 503
    // instead of letting the exception leave the handler.
    try {
        storage.Ping();
    } catch (const std::exception& e) {
        return std::string("the database does not answer: ") + e.what();
    }
    // An empty version counts as a missing plug-in. The first one found ends the check, so the
    // reason names one library even if both are absent.
    for (const std::string_view library :
         {setups.Names().analysis_lib, setups.Names().detection_lib}) {
        if (setups.Version(library).empty()) {
            return "no plug-in " + std::string(library) + " to hand out";
        }
    }
    return "";
}

}  // namespace kvo::service
