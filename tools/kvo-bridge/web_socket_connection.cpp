/*
 * Serves one WebSocket connection through Boost.Beast. Handshake and Next start an asynchronous
 * operation and let Await run it to its end, so callers see blocking calls that can still time
 * out. Write is synchronous and does not use that timeout. Handshake has to succeed before Next or
 * Write.
 */
#include "web_socket_connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "native_messaging.h"

namespace kvo::bridge {

namespace websocket = boost::beast::websocket;

WebSocketConnection::WebSocketConnection(int fd) : socket_(context_) {
    socket_.next_layer().socket().assign(boost::asio::ip::tcp::v4(), fd);
    socket_.read_message_max(kMaxIncomingMessage);
    // Each answer goes out as one frame, so the browser wakes once per message.
    socket_.auto_fragment(false);
    socket_.text(true);
}

template <class Start>
boost::beast::error_code WebSocketConnection::Await(Start start) {
    if (wait_.count() > 0) {
        socket_.next_layer().expires_after(wait_);
    } else {
        // Clears the deadline of an earlier call, which would otherwise still cut off reads after
        // the timeout is set back to zero.
        socket_.next_layer().expires_never();
    }
    boost::beast::error_code result;
    // The handler takes extra arguments because async_read also passes a byte count, while
    // async_accept passes only the error.
    start([&result](boost::beast::error_code error, auto&&...) { result = error; });
    // A finished run() leaves the context stopped; without the restart the next run() would return
    // at once and `result` would read as success.
    context_.restart();
    context_.run();
    return result;
}

void WebSocketConnection::Handshake() {
    if (const boost::beast::error_code error =
            Await([this](auto done) { socket_.async_accept(std::move(done)); })) {
        throw FrameError("not a WebSocket request: " + error.message());
    }
}

std::optional<std::string> WebSocketConnection::Next() {
    boost::beast::flat_buffer message;
    const boost::beast::error_code error =
        Await([&](auto done) { socket_.async_read(message, std::move(done)); });
    // `closed` follows a WebSocket close handshake, `eof` a TCP connection that ended without one.
    if (error == websocket::error::closed || error == boost::asio::error::eof) {
        return std::nullopt;
    }
    if (error == websocket::error::message_too_big) {
        throw FrameError("WebSocket message over the limit of " +
                         std::to_string(kMaxIncomingMessage) + " bytes");
    }
    if (error) {
        throw FrameError("WebSocket read failed: " + error.message());
    }
    if (!socket_.got_text()) {
        throw FrameError("the host takes only text WebSocket messages");
    }
    return boost::beast::buffers_to_string(message.data());
}

void WebSocketConnection::Write(const std::string& text) {
    boost::beast::error_code error;
    socket_.write(boost::asio::buffer(text), error);
    if (error) {
        throw FrameError("WebSocket write failed: " + error.message());
    }
}

}  // namespace kvo::bridge
