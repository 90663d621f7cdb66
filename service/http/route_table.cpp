/*
 * Finds the scope and the routes of a request path, applies the operator check, then picks a route
 * by method and runs its handler on the calling thread or on the route's queue. Lookups yield
 * pointers and references into the table's own vectors, and queued work keeps them, so scopes and
 * routes must all be added before the first dispatch and the table must outlive that work.
 * Failures are turned into answers in the route's own form if it has one, otherwise in its
 * scope's.
 */
#include "route_table.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "metrics/service_metrics.h"

namespace kvo::service {

namespace {

// "/api/" covers "/api/x" and also "/api", but not "/apix".
bool Covers(std::string_view prefix, std::string_view path) {
    return path.starts_with(prefix) || (prefix.size() > 1 && prefix.ends_with('/') &&
                                        path == prefix.substr(0, prefix.size() - 1));
}

// Methods keep the order of their first appearance and duplicates are dropped: a kRead route and a
// kPost route on one path give "GET, HEAD, POST".
std::string AllowText(const std::vector<const RouteTable::Route*>& routes) {
    std::vector<std::string_view> methods;
    for (const RouteTable::Route* route : routes) {
        for (const std::string_view method : route->methods) {
            if (std::find(methods.begin(), methods.end(), method) == methods.end()) {
                methods.push_back(method);
            }
        }
    }
    std::string text;
    for (const std::string_view method : methods) {
        text.append(text.empty() ? "" : ", ").append(method);
    }
    return text;
}

}  // namespace

RouteTable::RouteTable(Scope root) {
    // Whatever prefix the caller set is replaced. The root stays at the front, where ScopeOf takes
    // it as its fallback.
    root.prefix = "/";
    scopes_.push_back(std::move(root));
}

void RouteTable::AddScope(Scope scope) {
    scopes_.push_back(std::move(scope));
}

void RouteTable::Add(Route route) {
    // Judged against the scopes known now, so a scope has to be added before its routes.
    if (route.needs_operator && !ScopeOf(route.path).operator_check) {
        throw std::logic_error(route.path + " needs an operator token its scope cannot check");
    }
    // One index serves routes_ and endpoints_ alike, so both must grow together. The route is
    // moved away last because the lines before still read its path.
    const std::size_t index = routes_.size();
    if (route.prefix) {
        prefixed_.push_back(index);
    } else {
        exact_[route.path].push_back(index);
    }
    endpoints_.push_back(
        ServiceMetrics::Instance().Endpoint(route.prefix ? route.path + "*" : route.path));
    routes_.push_back(std::move(route));
}

RouteTable::Handler RouteTable::Answering(Answer answer) {
    return [answer = std::move(answer)](const HttpRequest& request, const HttpReply& reply) {
        reply(answer(request));
    };
}

RouteTable::Route RouteTable::Fixed(std::string path, HttpResponse answer) {
    Handler handler =
        Answering([answer = std::move(answer)](const HttpRequest&) { return answer; });
    return {.path = std::move(path),
            .prefix = false,
            .accepts = {},
            .methods = kRead,
            .needs_operator = false,
            .handler = std::move(handler),
            .queue = nullptr,
            .refuse = {}};
}

RouteTable::Route RouteTable::Redirect(std::string path, std::string location) {
    // The analyzer loses track of the handler std::function owns and takes it for a leak.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
    return Fixed(std::move(path), {.status = 302,
                                   .content_type = {},
                                   .headers = {{"Location", std::move(location)}},
                                   .body = {},
                                   .reason = {}});
}

// The longest covering prefix wins, whatever the order of adding. With "/", "/api/" and
// "/api/admin/", the path "/api/admin/x" moves from length 1 to 5 to 11. Between equal prefixes
// the first added stays.
const RouteTable::Scope& RouteTable::ScopeOf(std::string_view path) const {
    const Scope* best = &scopes_.front();
    for (const Scope& scope : scopes_) {
        if (scope.prefix.size() > best->prefix.size() && Covers(scope.prefix, path)) {
            best = &scope;
        }
    }
    return *best;
}

// An exact path hides the prefix routes even if none of its routes takes the request's method; the
// client then gets 405, not a prefix route's answer. Prefix routes are collected in the order
// added, with no preference for the longer one.
std::vector<const RouteTable::Route*> RouteTable::RoutesOf(std::string_view path) const {
    std::vector<const Route*> found;
    if (const auto exact = exact_.find(std::string(path)); exact != exact_.end()) {
        for (const std::size_t index : exact->second) {
            found.push_back(&routes_[index]);
        }
        return found;
    }
    for (const std::size_t index : prefixed_) {
        const Route& route = routes_[index];
        if (path.starts_with(route.path) &&
            (!route.accepts || route.accepts(path.substr(route.path.size())))) {
            found.push_back(&route);
        }
    }
    return found;
}

// Follows the same matching rules as RoutesOf and must change with it, or requests would be
// counted under another route. Methods play no part: the first match stands for the path.
std::size_t RouteTable::EndpointOf(const std::string& path) const {
    if (const auto exact = exact_.find(path); exact != exact_.end()) {
        return endpoints_[exact->second.front()];
    }
    for (const std::size_t index : prefixed_) {
        const Route& route = routes_[index];
        if (path.starts_with(route.path) &&
            (!route.accepts || route.accepts(std::string_view(path).substr(route.path.size())))) {
            return endpoints_[index];
        }
    }
    return ServiceMetrics::kNoEndpoint;
}

void RouteTable::Dispatch(HttpRequest request, const HttpReply& reply) const {
    const Scope& scope = ScopeOf(request.path);
    const std::vector<const Route*> routes = RoutesOf(request.path);
    // The method is not looked at yet: one route needing the operator guards its path for all
    // methods. Unknown paths are guarded too, so in such a scope their 404 is sent only after the
    // check passes.
    const bool guarded =
        scope.operator_check &&
        (routes.empty() || std::any_of(routes.begin(), routes.end(),
                                       [](const Route* route) { return route->needs_operator; }));
    if (guarded) {
        if (std::optional<HttpResponse> refused = scope.operator_check(request)) {
            reply(std::move(*refused));
            return;
        }
    }
    if (routes.empty()) {
        reply(scope.refuse(404, scope.not_found));
        return;
    }
    // The first route added that lists the method wins.
    for (const Route* route : routes) {
        if (std::find(route->methods.begin(), route->methods.end(), request.method) !=
            route->methods.end()) {
            if (route->queue == nullptr) {
                Run(*route, scope, request, reply);
                return;
            }
            // The request goes along; the reply stays callable here should the queue refuse.
            auto shared = std::make_shared<HttpRequest>(std::move(request));
            // The task shares the request instead of taking it, since a refused post still needs
            // it for the 503 below.
            if (!route->queue->TryPost(
                    [route, &scope, shared, reply] { Run(*route, scope, *shared, reply); })) {
                reply(Refusal(*route, scope, 503, route->queue->FullMessage(), *shared));
            }
            return;
        }
    }
    // Reached only when the path has routes but none takes the method.
    HttpResponse refused = scope.refuse(405, scope.not_allowed);
    refused.headers.emplace_back("Allow", AllowText(routes));
    reply(std::move(refused));
}

void RouteTable::Run(const Route& route, const Scope& scope, const HttpRequest& request,
                     const HttpReply& reply) {
    // The client sees only "internal error"; the exception's text goes into the reason. A handler
    // must not throw once it has replied, or the reply would be called a second time. Exceptions
    // not derived from std::exception pass through.
    try {
        route.handler(request, reply);
    } catch (const std::exception& e) {
        HttpResponse failed = Refusal(route, scope, 500, "internal error", request);
        failed.reason = e.what();
        reply(std::move(failed));
    }
}

HttpResponse RouteTable::Refusal(const Route& route, const Scope& scope, int status,
                                 const std::string& message, const HttpRequest& request) {
    // A scope's refuse is called unchecked here and for 404 and 405, so every scope must set one.
    return route.refuse ? route.refuse(status, message, request) : scope.refuse(status, message);
}

}  // namespace kvo::service
