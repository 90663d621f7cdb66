/*
 * Runs asynchronous socket operations one at a time and waits for each, so callers see plain
 * blocking calls with time limits. Connect, Send and Receive each start an operation whose handler
 * fills local variables, then let Await drive the thread's event loop until it finishes or time
 * runs out. A timeout closes the socket, so the connection can't be used for a further request.
 */
#include "inet/http_connection.h"

#include <fcntl.h>
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "base/winerror.h"
#include "inet/connection_pool.h"
#include "inet/name_lookup.h"

namespace platform::inet {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

HttpConnection::HttpConnection()
    : io_(ConnectionPool::ThisThread().Loop()), socket_(io_), received_(new char[kReceiveBytes]) {}

bool HttpConnection::IsQuiet() {
    // With a zero timeout poll returns at once. Data, the peer's end and a poll error all give a
    // nonzero result, so each counts as not quiet.
    pollfd waiting{socket_.native_handle(), POLLIN, 0};
    return socket_.is_open() && poll(&waiting, 1, 0) == 0;
}

bool HttpConnection::Await(const bool& done, Clock::time_point give_up) {
    // A loop that ran out of work stays stopped and would return immediately without this restart.
    io_.restart();
    io_.run_until(give_up);
    if (done) {
        return true;
    }
    error_code ignored;
    // Closing cancels the pending operation, and running the loop again lets its handler finish.
    // The handler refers to the caller's locals, so it must not be left queued when this returns.
    socket_.close(ignored);
    io_.restart();
    io_.run();
    return false;
}

LONG HttpConnection::Connect(const std::string& host, std::uint16_t port,
                             Clock::time_point give_up) {
    std::vector<tcp::endpoint> endpoints;
    // The lookup and the connection attempt share one give_up time, so a slow lookup leaves less
    // for connecting.
    if (const LONG error = LookUp(host, port, give_up, endpoints); error != 0) {
        return error;
    }
    bool done = false;
    error_code result;
    asio::async_connect(socket_, endpoints, [&](const error_code& error, const tcp::endpoint&) {
        result = error;
        done = true;
    });
    if (!Await(done, give_up)) {
        return ERROR_INTERNET_TIMEOUT;
    }
    if (result) {
        return ERROR_INTERNET_CANNOT_CONNECT;
    }
    // The request goes out in one piece; no reason to hold its last segment back.
    socket_.set_option(tcp::no_delay(true), result);
    // A kept connection must not stay open in a program this process starts.
    fcntl(socket_.native_handle(), F_SETFD, FD_CLOEXEC);
    return 0;
}

LONG HttpConnection::Send(std::string_view head, std::string_view body, Clock::duration silence,
                          Clock::time_point deadline) {
    // Presents head and body as one sequence without copying them together; both must stay valid
    // until Send returns.
    boost::beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(
        std::array<asio::const_buffer, 2>{asio::const_buffer(head.data(), head.size()),
                                          asio::const_buffer(body.data(), body.size())});
    while (asio::buffer_size(rest) != 0) {
        bool done = false;
        error_code result;
        std::size_t sent = 0;
        socket_.async_write_some(rest, [&](const error_code& error, std::size_t bytes) {
            result = error;
            sent = bytes;
            done = true;
        });
        // The nearer limit wins: with 30 s of silence allowed but 10 s left to the deadline, the
        // wait is 10 s.
        if (!Await(done, std::min(Clock::now() + silence, deadline))) {
            return ERROR_INTERNET_TIMEOUT;
        }
        if (result) {
            return ERROR_INTERNET_CONNECTION_ABORTED;
        }
        // A write may take only part of the data, so the next pass starts after the bytes sent.
        rest.consume(sent);
    }
    return 0;
}

LONG HttpConnection::Receive(std::string_view& bytes, Clock::duration silence,
                             Clock::time_point deadline) {
    bool done = false;
    error_code result;
    std::size_t got = 0;
    socket_.async_read_some(asio::buffer(received_.get(), kReceiveBytes),
                            [&](const error_code& error, std::size_t count) {
                                result = error;
                                got = count;
                                done = true;
                            });
    if (!Await(done, std::min(Clock::now() + silence, deadline))) {
        return ERROR_INTERNET_TIMEOUT;
    }
    // After a timeout `bytes` is left untouched. At the peer's end it is empty with a result of 0,
    // which is how the caller tells a close from a failure.
    bytes = std::string_view(received_.get(), got);
    if (result == asio::error::eof) {
        return 0;
    }
    return result ? ERROR_INTERNET_CONNECTION_RESET : 0;
}

}  // namespace platform::inet
