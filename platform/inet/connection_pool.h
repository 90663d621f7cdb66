// The connections a thread's exchanges leave open for the next exchange with the same peer, as
// HTTP/1.1 keeps them unless told otherwise, and the event loop they run on. A connection is
// kept only after a whole answer that leaves it open, only briefly (servers close idle ones
// after some seconds), and given out again only while nothing has arrived on it (a peer that
// closed it has sent its end).
//     auto& pool = platform::inet::ConnectionPool::ThisThread();
//     std::unique_ptr<HttpConnection> kept = pool.Take("127.0.0.1", 8640);
//     ... if (reusable) pool.Give("127.0.0.1", 8640, std::move(connection));
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inet/http_connection.h"

namespace platform::inet {

class ConnectionPool {
  public:
    using Clock = std::chrono::steady_clock;

    // Longer than a page's requests take one after another, far shorter than a server's idle
    // limit, so a kept connection is not one the server is closing.
    static constexpr Clock::duration kMostIdle = std::chrono::seconds(1);
    static constexpr std::size_t kMostKept = 4;

    static ConnectionPool& ThisThread();
    // Tests only: closes this thread's kept connections.
    static void ResetForTesting();

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    boost::asio::io_context& Loop() { return loop_; }
    // A kept connection to the peer that is still open and quiet, or null.
    std::unique_ptr<HttpConnection> Take(const std::string& host, std::uint16_t port);
    void Give(const std::string& host, std::uint16_t port,
              std::unique_ptr<HttpConnection> connection);

  private:
    ConnectionPool() = default;

    struct Kept {
        std::string host;
        std::uint16_t port;
        Clock::time_point since;
        std::unique_ptr<HttpConnection> connection;
    };

    boost::asio::io_context loop_{1};
    std::vector<Kept> kept_;  // closed before the loop they run on goes
};

}  // namespace platform::inet
