// The paths a server answers and what answers them: each route an exact path or a prefix, the
// methods it takes, whether it needs the operator token, and its handler. Routes belong to
// scopes (a path prefix with the form its refusals take), and every 404, 405 with Allow and 401
// comes from here. A route whose work may wait names a WorkQueue: its handler runs there, and a
// full queue is answered 503 at once. Filled before serving; dispatching is safe from several
// threads at once.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http_handler.h"
#include "work_queue.h"

namespace kvo::service {

class RouteTable {
  public:
    using Handler = std::function<void(const HttpRequest&, HttpReply)>;
    using Answer = std::function<HttpResponse(const HttpRequest&)>;
    // A refusal in the scope's own form, its message also the log's reason.
    using Refuse = std::function<HttpResponse(int status, const std::string& message)>;
    // A route's own wording of the refusals that are its (a full queue, a failure).
    using RouteRefuse =
        std::function<HttpResponse(int status, const std::string& message, const HttpRequest&)>;
    // Nothing when the request carries a good operator token, else the refusal (401, 429).
    using OperatorCheck = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

    static constexpr std::string_view kRead[] = {"GET", "HEAD"};
    static constexpr std::string_view kPost[] = {"POST"};
    static constexpr std::string_view kPut[] = {"PUT"};

    struct Scope {
        std::string prefix;  // ends in "/" and covers the path without it too
        Refuse refuse;
        std::string not_found;    // the message of a 404
        std::string not_allowed;  // the message of a 405
        // With it, every path of the scope needs the operator token, unknown ones too, so a
        // stranger learns nothing of what is there.
        OperatorCheck operator_check;
    };

    struct Route {
        std::string path;
        bool prefix = false;  // `path` is a prefix, and `accepts` judges the rest of the path
        std::function<bool(std::string_view rest)> accepts;
        std::span<const std::string_view> methods;  // kRead, kPost or kPut
        bool needs_operator = false;
        Handler handler;
        WorkQueue* queue = nullptr;  // where the handler runs; none: on the loop, at once
        RouteRefuse refuse;          // none: in the scope's form
    };

    // `root` answers for every path no other scope covers; its prefix is "/".
    explicit RouteTable(Scope root);

    void AddScope(Scope scope);
    // A path may have several routes with different methods. Throws std::logic_error for a
    // route needing the operator token in a scope that cannot check one.
    void Add(Route route);
    // A handler that answers at once, on the thread that dispatches. A handler that throws
    // has not replied; the scope answers 500 for it.
    static Handler Answering(Answer answer);
    // A GET and HEAD route at `path` that always gives the same answer (a built-in file).
    static Route Fixed(std::string path, HttpResponse answer);
    // A GET and HEAD route at `path` that sends the client to `location` (302).
    static Route Redirect(std::string path, std::string location);

    void Dispatch(HttpRequest request, const HttpReply& reply) const;
    // The metrics' index of the route answering `path` (its path, a prefix route's with "*"),
    // ServiceMetrics::kNoEndpoint when none does.
    std::size_t EndpointOf(const std::string& path) const;

  private:
    const Scope& ScopeOf(std::string_view path) const;
    // The routes of a path, every method's.
    std::vector<const Route*> RoutesOf(std::string_view path) const;
    static void Run(const Route& route, const Scope& scope, const HttpRequest& request,
                    const HttpReply& reply);
    static HttpResponse Refusal(const Route& route, const Scope& scope, int status,
                                const std::string& message, const HttpRequest& request);

    std::vector<Scope> scopes_;  // the root first
    std::vector<Route> routes_;
    std::vector<std::size_t> endpoints_;  // each route's metrics index
    std::unordered_map<std::string, std::vector<std::size_t>> exact_;
    std::vector<std::size_t> prefixed_;
};

}  // namespace kvo::service
