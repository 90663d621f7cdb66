// The server's side of one WebSocket connection on a connected socket, on Boost.Beast: the opening
// handshake, then text messages both ways. Firefox's extension worker speaks to the host this way
// once the pipe has handed it the socket's port and token, since the browser relays a pipe's
// every message through threads of its own and a socket's through its network thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace kvo::bridge {

class WebSocketConnection {
  public:
    // Takes ownership of the connected socket `fd`.
    explicit WebSocketConnection(int fd);

    // Reads the client's opening request and accepts it. Throws FrameError for a request that is
    // not a WebSocket upgrade.
    void Handshake();
    // The next text message; nullopt once the client closed. Throws FrameError for a malformed
    // or oversized message, binary data, or a read that timed out.
    std::optional<std::string> Next();
    void Write(const std::string& text);
    // Handshakes and reads give up after `wait` without completing; zero waits for ever.
    void SetReadTimeout(std::chrono::milliseconds wait) { wait_ = wait; }

  private:
    // Runs one asynchronous operation to its end, under the read timeout.
    template <class Start>
    boost::beast::error_code Await(Start start);

    boost::asio::io_context context_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    std::chrono::milliseconds wait_{0};
};

}  // namespace kvo::bridge
