#include "web_socket_client.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "support/loopback.h"

namespace kvo::testing {

WebSocketClient::WebSocketClient(int fd) : stream_(context_) {
    stream_.next_layer().assign(boost::asio::ip::tcp::v4(), fd);
}

WebSocketClient WebSocketClient::Connect(int port) {
    return WebSocketClient(ConnectLoopback(port));
}

void WebSocketClient::Open() {
    stream_.handshake("127.0.0.1", "/");
}

void WebSocketClient::Send(const std::string& text) {
    stream_.text(true);
    stream_.write(boost::asio::buffer(text));
}

std::optional<std::string> WebSocketClient::Receive() {
    boost::beast::flat_buffer message;
    boost::beast::error_code error;
    stream_.read(message, error);
    if (error) {
        return std::nullopt;
    }
    return boost::beast::buffers_to_string(message.data());
}

void WebSocketClient::Close() {
    stream_.close(boost::beast::websocket::close_code::normal);
}

}  // namespace kvo::testing
