#include "web_socket_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "support/loopback.h"

namespace kvo::testing {

WebSocketClient WebSocketClient::Connect(int port) {
    return WebSocketClient(ConnectLoopback(port));
}

WebSocketClient::~WebSocketClient() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string WebSocketClient::Open() {
    SendRaw(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ReadExactly(&c, 1)) {
        head += c;
    }
    return head;
}

void WebSocketClient::Send(const std::string& payload, unsigned char opcode, bool last) {
    constexpr unsigned char kMask[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string frame(1, static_cast<char>((last ? 0x80 : 0) | opcode));
    const std::uint64_t length = payload.size();
    std::size_t lengthBytes = 0;
    if (length < 126) {
        frame += static_cast<char>(0x80 | length);
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        lengthBytes = 2;
    } else {
        frame += static_cast<char>(0x80 | 127);
        lengthBytes = 8;
    }
    for (std::size_t i = lengthBytes; i > 0; --i) {
        frame += static_cast<char>((length >> (8 * (i - 1))) & 0xFF);
    }
    frame.append(reinterpret_cast<const char*>(kMask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame += static_cast<char>(payload[i] ^ static_cast<char>(kMask[i % 4]));
    }
    SendRaw(frame);
}

void WebSocketClient::SendRaw(const std::string& bytes) {
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("the host's socket is gone");
    }
}

WebSocketFrame WebSocketClient::Receive() {
    unsigned char head[2] = {};
    if (!ReadExactly(reinterpret_cast<char*>(head), 2)) {
        return {0xFF, {}};
    }
    std::uint64_t length = head[1] & 0x7F;
    if (length >= 126) {
        unsigned char extended[8] = {};
        const std::size_t bytes = length == 126 ? 2 : 8;
        ReadExactly(reinterpret_cast<char*>(extended), bytes);
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            length = (length << 8) | extended[i];
        }
    }
    WebSocketFrame frame{static_cast<unsigned char>(head[0] & 0x0F), std::string(length, '\0')};
    if (length > 0 && !ReadExactly(frame.payload.data(), length)) {
        throw std::runtime_error("the host's frame ended early");
    }
    return frame;
}

void WebSocketClient::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool WebSocketClient::ReadExactly(char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = recv(fd_, data + done, size - done, 0);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace kvo::testing
