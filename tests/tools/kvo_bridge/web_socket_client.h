// The client's side of a WebSocket for tests of the host's: connects to 127.0.0.1 or takes a
// connected socket, sends the opening request and masked frames, and reads the host's frames.
#pragma once

#include <string>

namespace kvo::testing {

struct WebSocketFrame {
    unsigned char opcode = 0;
    std::string payload;
};

class WebSocketClient {
  public:
    explicit WebSocketClient(int fd) : fd_(fd) {}
    // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
    static WebSocketClient Connect(int port);
    ~WebSocketClient();
    WebSocketClient(WebSocketClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;
    WebSocketClient& operator=(WebSocketClient&&) = delete;

    // Sends the opening request with the RFC's sample key and returns the answer's head.
    std::string Open();
    void Send(const std::string& payload, unsigned char opcode = 0x1, bool last = true);
    void SendRaw(const std::string& bytes);
    // The next frame; opcode 0xFF when the connection ended.
    WebSocketFrame Receive();
    void Close();

  private:
    bool ReadExactly(char* data, std::size_t size);

    int fd_;
};

}  // namespace kvo::testing
