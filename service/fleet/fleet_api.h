// The fleet view's JSON API under /api/v1/, for the service's operators only: every request
// needs "Authorization: Bearer TOKEN" with a token of OperatorTokens, else 401 and no data;
// FailureThrottle refuses an address that keeps guessing (a right token always passes), the
// address being the X-Forwarded-For client of a request from the trusted proxy. Lists answer CSV
// with ?format=csv. At most `max_evaluations` evaluations run at once; one more is refused with
// 429. See service/README.md for the endpoints.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "failure_throttle.h"
#include "fleet_store.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/route_table.h"
#include "http/work_queue.h"
#include "operator_tokens.h"
#include "query_parameters.h"
#include "storage.h"

namespace kvo::service {

class FleetApi {
  public:
    static constexpr std::string_view kPrefix = "/api/v1/";

    // `trusted_proxy` is the address of a proxy whose X-Forwarded-For names the client; empty
    // for none.
    FleetApi(FleetStore& store, Storage& storage, const std::filesystem::path& tokens_file,
             std::size_t max_evaluations, std::string trusted_proxy = {});

    static constexpr std::string_view kMachinePrefix = "/api/v1/machines/";
    // The queries' threads: as many as the fleet store should have connections.
    static constexpr std::size_t kQueryThreads = 4;
    static constexpr std::size_t kQueriesWaiting = 256;

    // Adds the API's scope, which answers in JSON and needs an operator token everywhere, and
    // its endpoints.
    void Register(RouteTable& routes);
    // None when the request may go on, else the refusal; /metrics asks it too.
    std::optional<HttpResponse> Refusal(const HttpRequest& request);

  private:
    using Endpoint = HttpResponse (FleetApi::*)(const HttpRequest&, const QueryParameters&);

    std::string ClientAddress(const HttpRequest& request) const;
    // The endpoint with its query read and a bad argument answered 400.
    RouteTable::Handler Handler(Endpoint endpoint);
    HttpResponse Summary(const HttpRequest& request, const QueryParameters& query);
    HttpResponse Machines(const HttpRequest& request, const QueryParameters& query);
    HttpResponse Machine(const HttpRequest& request, const QueryParameters& query);
    HttpResponse PutLabel(const HttpRequest& request, const QueryParameters& query);
    HttpResponse MachineReport(const std::string& computer_id, const std::string& report_id);
    HttpResponse Changes(const HttpRequest& request, const QueryParameters& query);
    // A page of changes, of one machine or the fleet.
    HttpResponse ChangesAnswer(FleetChangeQuery& request, const QueryParameters& query);
    HttpResponse Tests(const HttpRequest& request, const QueryParameters& query);
    HttpResponse Distribution(const HttpRequest& request, const QueryParameters& query);
    HttpResponse Trends(const HttpRequest& request, const QueryParameters& query);
    HttpResponse Evaluate(const HttpRequest& request, const QueryParameters& query);
    HttpResponse Webhooks(const HttpRequest& request, const QueryParameters& query);

    FleetStore& store_;
    Storage& storage_;
    OperatorTokens tokens_;
    FailureThrottle throttle_;
    const std::size_t max_evaluations_;
    const std::string trusted_proxy_;
    std::atomic<std::size_t> evaluations_{0};
    // Last, so their threads stop before what they use goes.
    WorkQueue queries_;
    WorkQueue evaluations_work_;
};

}  // namespace kvo::service
