/*
 * Accepts connections on one loop and deals them to a set of others, each run by one thread. Run
 * starts the first accept and blocks; OnAccepted counts each client against the caps, Launch
 * builds a plain or TLS session and posts its first step to that session's loop, and the next
 * accept follows. Stop and ReloadTls post their changes to the accept loop, which owns the
 * acceptor and the timer. Stopping the loops at the end lets Run join its threads and return.
 */
#include "http_server.h"

#include <sys/resource.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "metrics/service_metrics.h"
#include "tls_context.h"

namespace kvo::service {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kStopCheck = std::chrono::milliseconds(10);
constexpr int kStopChecks = 500;  // 5 s for the requests being served
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr rlim_t kSpareFiles = 64;  // the database, the log, the setup programs

// An IPv6 address is bracketed to set its colons apart from the port's: "::1" and 8080 give
// "[::1]:8080".
std::string Endpoint(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Every connection is a file; the usual soft limit (1024) is far below the connection cap.
void RaiseOpenFileLimit(size_t connections) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    // The soft limit can't pass the hard one: 10000 connections want 10064 files, but a hard limit
    // of 4096 gives 4096. This is best effort; a failure leaves the limit as it was and the server
    // still starts.
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, connections + kSpareFiles);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::vector<std::unique_ptr<asio::io_context>> MakeLoops(size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    // A count of 0 still makes one loop, as Accept takes a remainder by their number.
    for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) {
        loops.push_back(std::make_unique<asio::io_context>(1));
    }
    return loops;
}

}  // namespace

// An empty certificate path leaves tls_ null, which is what makes OnAccepted choose plain
// sessions. The gauge's callback reads limiter_, which is declared earlier and so destroyed after
// the gauge's watch.
HttpServer::HttpServer(HttpHandler& handler, const HttpSettings& settings)
    : settings_(settings),
      limiter_(settings.max_connections, settings.max_connections_per_address),
      log_(settings.request_log, settings.request_log_format),
      context_{handler, settings_, log_, stopping_, busy_requests_, std::make_shared<AnswerGate>()},
      loops_(MakeLoops(settings.threads)),
      acceptor_(accept_loop_),
      retry_timer_(accept_loop_),
      tls_(settings.tls_cert.empty() ? nullptr
                                     : TlsContext::Load(settings.tls_cert, settings.tls_key)),
      open_connections_(ServiceMetrics::Instance().WatchGauge(
          "kvo_http_open_connections", "Connections open now, counted against the caps.", "",
          [this] { return static_cast<double>(limiter_.Open()); })) {}

HttpServer::~HttpServer() {
    // Replies share ownership of the gate, so it outlives the server. The mutex makes a late
    // answer from another thread either post while the loops still exist or find the gate closed.
    const std::lock_guard lock(context_.gate->mutex);
    context_.gate->open = false;
}

int HttpServer::Bind(const std::string& host, int port) {
    const std::string where = Endpoint(host, port);
    error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error) {
        throw std::runtime_error("Can't listen on " + where + ": " + error.message());
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    // Captures `error` by reference, so the message carries the result of the step that has just
    // failed.
    const auto fail = [&](const char* step) {
        throw std::runtime_error("Can't listen on " + where + ": " + step + ": " + error.message());
    };
    if (acceptor_.open(endpoint.protocol(), error)) {
        fail("socket");
    }
    // Only lets a restarted service bind past connections in TIME_WAIT; a second listener on
    // the port is still refused (no SO_REUSEPORT).
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (acceptor_.bind(endpoint, error)) {
        fail("bind");
    }
    if (acceptor_.listen(settings_.backlog, error)) {
        fail("listen");
    }
    RaiseOpenFileLimit(settings_.max_connections);
    // Asked of the socket rather than taken from `port`, since port 0 lets the system choose.
    return acceptor_.local_endpoint().port();
}

void HttpServer::Run() {
    Accept();
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    for (auto& loop : loops_) {
        // Without a guard, run() would return at once on a loop that has no connection yet, and
        // its thread would end. The guards last until Run returns, so only stop() ends these
        // loops.
        keep_running.push_back(asio::make_work_guard(*loop));
    }
    std::vector<std::thread> threads;
    threads.reserve(loops_.size());
    for (auto& loop : loops_) {
        threads.emplace_back([loop = loop.get()] { loop->run(); });
    }
    // Accepting runs on the caller's thread until FinishWhenQuiet stops this loop; the session
    // loops are stopped just before it, so the joins can finish.
    accept_loop_.run();
    for (auto& thread : threads) {
        thread.join();
    }
}

void HttpServer::Stop() {
    asio::post(accept_loop_, [this] {
        // The exchange lets only the first Stop go on; a second would start another chain of
        // checks on the same timer.
        if (stopping_.exchange(true)) {
            return;
        }
        error_code ignored;
        // Closing ends the pending accept with an error, and OnAccepted then returns because
        // stopping_ is already set.
        acceptor_.close(ignored);
        retry_timer_.cancel();
        FinishWhenQuiet(kStopChecks);
    });
}

void HttpServer::ReloadTls() {
    if (!tls_) {
        return;
    }
    // Loaded before anything is posted, so a throw reaches the caller and tls_ stays as it is.
    // Sessions already running hold their own reference to the old context.
    auto fresh = TlsContext::Load(settings_.tls_cert, settings_.tls_key);
    asio::post(accept_loop_, [this, fresh = std::move(fresh)]() mutable {
        tls_ = std::move(fresh);
        std::fprintf(stderr, "kvo-service: new connections get the certificate of %s read again\n",
                     settings_.tls_cert.c_str());
    });
}

void HttpServer::FinishWhenQuiet(int checks_left) {
    // A session stays counted as busy until its answer is written and logged. With 500 checks 10
    // ms apart, the loops are stopped after about 5 s even if requests remain.
    if (busy_requests_ == 0 || checks_left == 0) {
        for (auto& loop : loops_) {
            loop->stop();
        }
        accept_loop_.stop();
        return;
    }
    retry_timer_.expires_after(kStopCheck);
    retry_timer_.async_wait([this, checks_left](error_code) { FinishWhenQuiet(checks_left - 1); });
}

// Called first from Run and later from handlers on the accept loop, all on one thread, so
// next_loop_ needs no lock. With 4 loops the fifth connection goes to loop 0 again.
void HttpServer::Accept() {
    // Connections are dealt to the loops in turn.
    asio::io_context& loop = *loops_[next_loop_++ % loops_.size()];
    acceptor_.async_accept(loop, [this](error_code error, tcp::socket socket) {
        OnAccepted(error, std::move(socket));
    });
}

void HttpServer::OnAccepted(error_code error, tcp::socket socket) {
    if (stopping_) {
        return;
    }
    if (error) {
        // Out of files or memory for a moment: wait instead of spinning, then go on.
        std::fprintf(stderr, "kvo-service: accept failed: %s\n", error.message().c_str());
        // The timer can serve both purposes: Stop cancels this wait before FinishWhenQuiet uses
        // it, and the handler checks stopping_ before accepting again.
        retry_timer_.expires_after(kAcceptRetry);
        retry_timer_.async_wait([this](error_code wait_error) {
            if (!wait_error && !stopping_) {
                Accept();
            }
        });
        return;
    }
    error_code peer_error;
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    std::string client = peer_error ? std::string("-") : peer.address().to_string();
    std::string reason;
    // An empty slot doesn't end the connection here: the session is still launched, so the client
    // gets a 503 with the reason. Peers whose address can't be read share the count of "-".
    ConnectionLimiter::Slot slot = limiter_.Acquire(client, reason);
    ServiceMetrics::Instance().CountConnection(!slot.Held());
    if (tls_) {
        Launch<TlsStream>(std::move(socket), std::move(client), std::move(slot), reason);
    } else {
        Launch<PlainStream>(std::move(socket), std::move(client), std::move(slot), reason);
    }
    Accept();
}

template <class Stream>
void HttpServer::Launch(tcp::socket socket, std::string client, ConnectionLimiter::Slot slot,
                        const std::string& reason) {
    const bool refused = !slot.Held();
    // Taken before the socket is moved into the session.
    const auto loop = socket.get_executor();
    auto session = std::make_shared<BasicHttpSession<Stream>>(
        std::move(socket), tls_, std::move(client), std::move(slot), context_);
    // The session's own loop runs all its steps, its first one included.
    if (refused) {
        // The reason is copied because the reference is to a local of OnAccepted, which may be
        // gone when the loop runs this. The captured pointer keeps the session alive until then.
        asio::post(loop, [session, reason] { session->Refuse(reason); });
    } else {
        asio::post(loop, [session] { session->Start(); });
    }
}

}  // namespace kvo::service
