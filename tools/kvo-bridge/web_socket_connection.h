// The server's side of one WebSocket connection (RFC 6455) on a connected socket: the opening
// handshake, then text messages both ways. Firefox's extension worker speaks to the host this way
// once the pipe has handed it the socket's port and token, since the browser relays a pipe's
// every message through threads of its own and a socket's through its network thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kvo::bridge {

class WebSocketConnection {
  public:
    // Takes ownership of the connected socket `fd`.
    explicit WebSocketConnection(int fd) : fd_(fd) {}
    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // Reads the client's opening request and accepts it. Throws FrameError for a request that is
    // not a WebSocket upgrade.
    void Handshake();
    // The next text message, answering pings on the way; nullopt once the client closed.
    // Throws FrameError for a malformed or oversized frame, binary data, or a read that timed out.
    std::optional<std::string> Next();
    void Write(const std::string& text);
    // Reads give up after `wait` without data; zero waits for ever.
    void SetReadTimeout(std::chrono::milliseconds wait);

    // The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
    static std::string AcceptKey(const std::string& key);

  private:
    // Reads exactly size bytes; false when the connection ended before the first.
    bool ReadExactly(char* data, std::size_t size);
    // Reads exactly size bytes inside a frame.
    void Require(char* data, std::size_t size);
    void Send(unsigned char opcode, const std::string& payload);

    int fd_;
};

}  // namespace kvo::bridge
