// The probes a supervisor or a load balancer asks, without a token: GET /healthz answers while
// the process serves at all, GET /readyz while it can do its work (the database answers, both
// plug-ins are there for the setup programs; the signing key was read before serving began). Their
// bodies say only "ok" or "not ready"; why it is not ready goes to the request log, for the
// operator.
#pragma once

#include <string>
#include <string_view>

#include "http/route_table.h"
#include "http/work_queue.h"
#include "setup_programs.h"
#include "storage.h"

namespace kvo::service {

class HealthRoutes {
  public:
    static constexpr std::string_view kHealthPath = "/healthz";
    static constexpr std::string_view kReadyPath = "/readyz";

    // /readyz asks the database on `queue`, so a slow one holds no event loop. Every argument
    // must outlive the routes.
    static void Register(RouteTable& routes, Storage& storage, const SetupPrograms& setups,
                         WorkQueue& queue);

  private:
    // What keeps the service from its work, empty when nothing does.
    static std::string Unready(Storage& storage, const SetupPrograms& setups);
};

}  // namespace kvo::service
