#include "web_socket_connection.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "native_messaging.h"

namespace kvo::bridge {

namespace {

constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kMaxRequestHead = 8192;

enum Opcode : unsigned char {
    kContinuation = 0x0,
    kText = 0x1,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of a header line of the request's head, without surrounding spaces; "" when absent.
std::string HeaderValue(const std::string& head, const std::string& name) {
    const std::string lowered = Lower(head);
    const std::string label = "\r\n" + Lower(name) + ":";
    const std::size_t at = lowered.find(label);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = head.find_first_not_of(' ', at + label.size());
    const std::size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

}  // namespace

WebSocketConnection::~WebSocketConnection() {
    close(fd_);
}

std::string WebSocketConnection::AcceptKey(const std::string& key) {
    const std::string text = key + kAcceptGuid;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr);
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(size));
    return {reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)};
}

void WebSocketConnection::SetReadTimeout(std::chrono::milliseconds wait) {
    timeval limit{.tv_sec = static_cast<time_t>(wait.count() / 1000),
                  .tv_usec = static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void WebSocketConnection::Handshake() {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() >= kMaxRequestHead) {
            throw FrameError("the WebSocket request's head is too long");
        }
        char c = 0;
        if (!ReadExactly(&c, 1)) {
            throw FrameError("the WebSocket client went during the handshake");
        }
        head += c;
    }
    const std::string key = HeaderValue(head, "Sec-WebSocket-Key");
    if (!head.starts_with("GET ") || Lower(HeaderValue(head, "Upgrade")) != "websocket" ||
        key.empty()) {
        throw FrameError("not a WebSocket request");
    }
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        AcceptKey(key) + "\r\n\r\n";
    if (send(fd_, answer.data(), answer.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(answer.size())) {
        throw FrameError("the WebSocket client went during the handshake");
    }
}

std::optional<std::string> WebSocketConnection::Next() {
    std::string message;
    for (;;) {
        std::array<unsigned char, 2> head{};
        if (!ReadExactly(reinterpret_cast<char*>(head.data()), head.size())) {
            if (message.empty()) {
                return std::nullopt;  // the connection closed between two messages
            }
            throw FrameError("the WebSocket connection ended inside a message");
        }
        const bool last = (head[0] & 0x80) != 0;
        const auto opcode = static_cast<unsigned char>(head[0] & 0x0F);
        if ((head[1] & 0x80) == 0) {
            throw FrameError("a client's WebSocket frame must be masked");
        }
        std::uint64_t length = head[1] & 0x7F;
        if (length >= 126) {
            std::array<unsigned char, 8> extended{};
            const std::size_t bytes = length == 126 ? 2 : 8;
            Require(reinterpret_cast<char*>(extended.data()), bytes);
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) {
                length = (length << 8) | extended[i];
            }
        }
        if (length > kMaxIncomingMessage - message.size()) {
            throw FrameError("WebSocket message over the limit of " +
                             std::to_string(kMaxIncomingMessage) + " bytes");
        }
        std::array<unsigned char, 4> mask{};
        Require(reinterpret_cast<char*>(mask.data()), mask.size());
        std::string payload(length, '\0');
        Require(payload.data(), payload.size());
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        }
        if (opcode == kClose) {
            Send(kClose, {});
            return std::nullopt;
        }
        if (opcode == kPing) {
            Send(kPong, payload);
            continue;
        }
        if (opcode == kPong) {
            continue;
        }
        if (opcode != kText && opcode != kContinuation) {
            throw FrameError("the host takes only text WebSocket messages");
        }
        message += payload;
        if (last) {
            return message;
        }
    }
}

void WebSocketConnection::Write(const std::string& text) {
    Send(kText, text);
}

void WebSocketConnection::Send(unsigned char opcode, const std::string& payload) {
    // The frame's head and payload in one write, so the browser wakes once per message.
    std::string frame(1, static_cast<char>(0x80 | opcode));
    const std::uint64_t length = payload.size();
    std::size_t lengthBytes = 0;
    if (length < 126) {
        frame += static_cast<char>(length);
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(126);
        lengthBytes = 2;
    } else {
        frame += static_cast<char>(127);
        lengthBytes = 8;
    }
    for (std::size_t i = lengthBytes; i > 0; --i) {
        frame += static_cast<char>((length >> (8 * (i - 1))) & 0xFF);
    }
    frame += payload;
    for (std::size_t done = 0; done < frame.size();) {
        const ssize_t sent = send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            throw FrameError(std::string("WebSocket write failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(sent);
    }
}

void WebSocketConnection::Require(char* data, std::size_t size) {
    if (size > 0 && !ReadExactly(data, size)) {
        throw FrameError("the WebSocket connection ended inside a frame");
    }
}

bool WebSocketConnection::ReadExactly(char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = recv(fd_, data + done, size - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            throw FrameError("the WebSocket client sent nothing in time");
        }
        if (got == 0 && done == 0) {
            return false;
        }
        if (got <= 0) {
            throw FrameError("the WebSocket connection ended inside a frame");
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace kvo::bridge
