// The client's side of a WebSocket for tests of the host's, on Boost.Beast: connects to 127.0.0.1
// or takes a connected socket, opens the connection and carries text messages as a browser does.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <optional>
#include <string>

namespace kvo::testing {

class WebSocketClient {
  public:
    using Stream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

    // Takes ownership of the connected socket `fd`.
    explicit WebSocketClient(int fd);
    // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
    static WebSocketClient Connect(int port);

    // The opening handshake; throws boost::system::system_error when the host refuses it.
    void Open();
    void Send(const std::string& text);
    // The next message; nullopt once the host closed the connection or dropped it.
    std::optional<std::string> Receive();
    // Closes as a browser does and waits for the host's answer.
    void Close();
    // For tests that send pieces, pings or binary data.
    Stream& stream() { return stream_; }

  private:
    boost::asio::io_context context_;
    Stream stream_;
};

}  // namespace kvo::testing
