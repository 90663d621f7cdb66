// The HTTP engine (Boost.Beast on Boost.Asio): one listening socket on a loop of its own, one
// event loop per thread for the connections (one per core by default), a session per connection,
// each connection on one loop for its whole life. Idle and slow connections cost memory, never a
// thread; each request is handed whole to the HttpHandler on its connection's loop, and its
// answer, given there or later from another thread, is written on that loop.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "connection_limiter.h"
#include "http_handler.h"
#include "http_session.h"
#include "http_settings.h"
#include "metrics/service_metrics.h"
#include "request_log.h"

namespace kvo::service {

class HttpServer {
  public:
    HttpServer(HttpHandler& handler, const HttpSettings& settings);
    // Closes the gate before the loops go, so a late answer finds no loop to post to.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; port 0 picks a free one. Returns the port. Throws std::runtime_error
    // naming the address, the port and the reason when it can't (a port in use among them).
    int Bind(const std::string& host, int port);
    // Serves on the configured threads until Stop(); call after Bind.
    void Run();
    // Stops accepting, lets the requests being served finish (a few seconds at most) and makes
    // Run return. Callable from any thread.
    void Stop();
    // The request log opens its file by name again (after log rotation). Callable from any
    // thread.
    void ReopenLog() { log_.Reopen(); }
    bool Tls() const { return tls_ != nullptr; }
    // Reads the certificate and key again; connections accepted from now on use them, which a
    // line on standard error says. Throws as TlsContext::Load, keeping the ones in use. Callable
    // from any thread.
    void ReloadTls();

  private:
    void Accept();
    void OnAccepted(boost::system::error_code error, boost::asio::ip::tcp::socket socket);
    void FinishWhenQuiet(int checks_left);
    template <class Stream>
    void Launch(boost::asio::ip::tcp::socket socket, std::string client,
                ConnectionLimiter::Slot slot, const std::string& reason);

    HttpSettings settings_;
    // What the sessions use is declared before the loop: the loop's end destroys the sessions
    // still waiting in it, and they must find all of it alive.
    ConnectionLimiter limiter_;
    RequestLog log_;
    std::atomic<bool> stopping_ = false;
    std::atomic<size_t> busy_requests_ = 0;
    HttpSessionContext context_;
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    size_t next_loop_ = 0;
    // Accepting has a loop of its own, so a busy connection never delays the next one's accept.
    boost::asio::io_context accept_loop_{1};
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_timer_;
    std::shared_ptr<boost::asio::ssl::context>
        tls_;  // none: plain http; swapped on the accept loop
    ServiceMetrics::Watch open_connections_;
};

}  // namespace kvo::service
