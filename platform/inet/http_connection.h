// One TCP connection of an HTTP exchange, every wait on it bounded: the connection (name lookup
// included) by its own limit, each send and each receive by the longest silence allowed and all
// of them by the exchange's deadline. Failures come back as the service's error codes.
//     platform::inet::HttpConnection connection;
//     LONG error = connection.Connect("127.0.0.1", 8080, std::chrono::seconds(60));
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/windef.h"

namespace platform::inet {

class HttpConnection {
  public:
    using Clock = std::chrono::steady_clock;

    HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Looks the host up and connects to the first of its addresses that takes the connection.
    LONG Connect(const std::string& host, std::uint16_t port, Clock::time_point give_up);
    // Sends `head` then `body`; `silence` bounds each wait for room to send.
    LONG Send(std::string_view head, std::string_view body, Clock::duration silence,
              Clock::time_point deadline);
    // The next bytes that arrive, valid until the next call; empty once the peer has closed.
    LONG Receive(std::string_view& bytes, Clock::duration silence, Clock::time_point deadline);
    // Still open with nothing waiting to be read: fit for another request.
    bool IsQuiet();

  private:
    // Runs the operation just begun until `done` or `give_up`; past it, the connection is closed,
    // which ends the operation, and false returned.
    bool Await(const bool& done, Clock::time_point give_up);

    static constexpr std::size_t kReceiveBytes = 64 << 10;

    // Every connection of a thread runs on that thread's one event loop, made once: making one
    // costs a handful of system calls, as many as the exchange itself on loopback.
    boost::asio::io_context& io_;
    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<char[]> received_;
};

}  // namespace platform::inet
