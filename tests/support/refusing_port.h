// Ports on 127.0.0.1 held for as long as the object lives, so no other server can take them
// meanwhile: a RefusingPort is bound but never listening and refuses every connection; a
// SilentPort listens (the kernel's backlog completes connections) and never answers on them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kvo::testing {

class LoopbackPort {
  public:
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    // "127.0.0.1:port"
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  protected:
    explicit LoopbackPort(bool listening)
        : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 ||
            ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (listening && ::listen(socket_, 16) != 0) ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("LoopbackPort: cannot bind on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPort() { ::close(socket_); }

  private:
    int socket_;
    std::uint16_t port_ = 0;
};

class RefusingPort : public LoopbackPort {
  public:
    RefusingPort() : LoopbackPort(false) {}
};

class SilentPort : public LoopbackPort {
  public:
    SilentPort() : LoopbackPort(true) {}
};

}  // namespace kvo::testing
