// The route table on its own: which route answers, 404 and 405 with Allow in the scope's form,
// the operator check of a guarded scope, a handler's failure, and a full work queue answered 503
// at once.
#include "http/route_table.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace kvo::service {
namespace {

// Serves both as a handler's answer and as the root scope's refusal, so the signature has to fit
// the scope's refuse member.
HttpResponse Text(int status, const std::string& message) {
    return {.status = status,
            .content_type = "text/plain",
            .headers = {},
            .body = message,
            .reason = message};
}

HttpResponse Answered(const RouteTable& routes, const std::string& method, const std::string& path,
                      const std::string& token = {}) {
    HttpRequest request;
    request.method = method;
    request.path = path;
    // An empty token means no Authorization header at all, not an empty one.
    if (!token.empty()) {
        request.headers.emplace_back("Authorization", token);
    }
    HttpResponse answer;
    // The answer is returned as soon as Dispatch is done, so this fits only requests answered
    // within that call. A request accepted by a work queue would call back later, into locals that
    // are gone.
    routes.Dispatch(request, [&](HttpResponse response) { answer = std::move(response); });
    return answer;
}

// Gives an empty text when the header is absent, so the cases below can write "" for an answer
// that must not carry one.
std::string Allow(const HttpResponse& response) {
    for (const auto& [name, value] : response.headers) {
        if (name == "Allow") {
            return value;
        }
    }
    return {};
}

RouteTable::Handler Saying(std::string body) {
    // The text is moved into the handler, which outlives this call.
    return RouteTable::Answering(
        [body = std::move(body)](const HttpRequest&) { return Text(200, body); });
}

RouteTable::Route Route(std::string path, std::span<const std::string_view> methods,
                        RouteTable::Handler handler, bool prefix = false,
                        bool needs_operator = false) {
    // The methods are only a view, so the array behind them must outlive the route. The accepts
    // rule matters for prefix routes: under /files/ the rest "a.txt" passes and "a/b.txt" does
    // not. With no queue the handler runs inside Dispatch, as Answered needs.
    return {.path = std::move(path),
            .prefix = prefix,
            .accepts = [](std::string_view rest) { return rest.find('/') == std::string::npos; },
            .methods = methods,
            .needs_operator = needs_operator,
            .handler = std::move(handler),
            .queue = nullptr,
            .refuse = {}};
}

RouteTable Table() {
    // The root scope has no operator check, which the test of /open depends on.
    RouteTable routes({.prefix = "/",
                       .refuse = Text,
                       .not_found = "Not found",
                       .not_allowed = "Method not allowed",
                       .operator_check = {}});
    // The "api: " in front of each refusal shows in the body which scope made it. The check
    // returns nothing to let a request through, or the finished refusal.
    routes.AddScope(
        {.prefix = "/api/",
         .refuse = [](int status,
                      const std::string& message) { return Text(status, "api: " + message); },
         .not_found = "no such endpoint",
         .not_allowed = "method not allowed",
         .operator_check = [](const HttpRequest& request) -> std::optional<HttpResponse> {
             if (request.Header("Authorization") == "right") {
                 return std::nullopt;
             }
             return Text(401, "api: who are you");
         }});
    routes.Add(Route("/page", RouteTable::kRead, Saying("page")));
    // The same path a second time, for another method: each method reaches its own handler, while
    // a 405 has to name the methods of both routes, "GET, HEAD, POST".
    routes.Add(Route("/page", RouteTable::kPost, Saying("posted")));
    routes.Add(Route("/files/", RouteTable::kRead, Saying("a file"), true));
    routes.Add(Route("/api/summary", RouteTable::kRead, Saying("summary"), false, true));
    return routes;
}

TEST(RouteTableTest, EachRequestGetsItsRoutesAnswerOrTheScopesRefusal) {
    RouteTable routes = Table();
    // The exception must not get out of Dispatch: it becomes a 500 with a fixed text, and its own
    // "bad" does not reach the client.
    routes.Add(Route("/broken", RouteTable::kRead,
                     RouteTable::Answering([](const HttpRequest&) -> HttpResponse {
                         throw std::runtime_error("bad");
                     })));
    // The /api/ rows fix the order of the checks: without the token an unknown path gives 401 just
    // as a known one does, and only with it do 404 and 405 appear. "/api" without its slash counts
    // as part of the scope too.
    const struct {
        const char* method;
        const char* path;
        const char* token;
        int status;
        const char* body;
        const char* allow;
    } cases[] = {
        {"GET", "/page", "", 200, "page", ""},
        {"HEAD", "/page", "", 200, "page", ""},
        {"POST", "/page", "", 200, "posted", ""},
        {"DELETE", "/page", "", 405, "Method not allowed", "GET, HEAD, POST"},
        {"GET", "/files/a.txt", "", 200, "a file", ""},
        {"GET", "/files/a/b.txt", "", 404, "Not found", ""},
        {"PUT", "/files/a.txt", "", 405, "Method not allowed", "GET, HEAD"},
        {"GET", "/nothing", "", 404, "Not found", ""},
        {"GET", "/api/summary", "", 401, "api: who are you", ""},
        {"GET", "/api/nothing", "", 401, "api: who are you", ""},
        {"GET", "/api", "wrong", 401, "api: who are you", ""},
        {"GET", "/api/summary", "right", 200, "summary", ""},
        {"DELETE", "/api/summary", "right", 405, "api: method not allowed", "GET, HEAD"},
        {"GET", "/api/nothing", "right", 404, "api: no such endpoint", ""},
        {"GET", "/broken", "", 500, "internal error", ""},
    };
    for (const auto& c : cases) {
        const HttpResponse answer = Answered(routes, c.method, c.path, c.token);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(answer.body, c.body) << c.method << " " << c.path;
        EXPECT_EQ(Allow(answer), c.allow) << c.method << " " << c.path;
    }
}

TEST(RouteTableTest, ARouteNeedingATokenWhereNoneIsCheckedIsRefused) {
    RouteTable routes = Table();
    // /open falls in the root scope, where nothing could check the token, so adding it throws at
    // set-up instead of serving it unguarded.
    EXPECT_THROW(routes.Add(Route("/open", RouteTable::kRead, Saying(""), false, true)),
                 std::logic_error);
}

// One thread held and no room to wait: the next request is refused 503 at once, in the route's
// own form, and the held one is answered once its work ends.
TEST(RouteTableTest, AFullWorkQueueAnswers503AtOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by the mutex, and the one condition variable serves both directions:
    // the handler reports its start, the test allows the end.
    bool started = false, release = false;
    WorkQueue queue("test", 1, 0);
    RouteTable routes = Table();
    RouteTable::Route slow =
        Route("/slow", RouteTable::kRead, RouteTable::Answering([&](const HttpRequest&) {
                  std::unique_lock lock(mutex);
                  started = true;
                  changed.notify_all();
                  // Waiting gives up the mutex, without which the test could neither see started
                  // nor set release.
                  changed.wait(lock, [&] { return release; });
                  return Text(200, "slow");
              }));
    // The route holds a plain pointer, so the queue has to outlive the table; being declared
    // before it, it is destroyed after it.
    slow.queue = &queue;
    slow.refuse = [](int status, const std::string& message, const HttpRequest&) {
        return Text(status, "own: " + message);
    };
    routes.Add(std::move(slow));
    std::promise<HttpResponse> first;
    HttpRequest request;
    request.method = "GET";
    request.path = "/slow";
    // Returns while the handler is still held; the promise carries the later answer over to this
    // thread.
    routes.Dispatch(request, [&](HttpResponse response) { first.set_value(std::move(response)); });
    {
        std::unique_lock lock(mutex);
        // Only when the handler is running is the single thread surely taken; without this wait
        // the outcome of the second request would be a matter of timing.
        changed.wait(lock, [&] { return started; });
    }
    // Answered is usable on this queued route only because the refusal comes before Dispatch
    // returns.
    const HttpResponse refused = Answered(routes, "GET", "/slow");
    // These checks don't end the test on failure; leaving here would skip the release and keep the
    // handler waiting.
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "own: busy: the test queue is full");
    {
        // Set under the mutex so that the handler can't miss it between testing the flag and going
        // to sleep.
        const std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(first.get_future().get().body, "slow");
}

}  // namespace
}  // namespace kvo::service
