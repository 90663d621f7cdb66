// A listening TCP socket on 127.0.0.1 at a port the system picks, from which the host takes the
// extension's WebSocket connection. Only this machine can reach it; whoever connects must still
// present the token the host handed the extension over its pipe.
#pragma once

#include <chrono>

namespace kvo::bridge {

class LoopbackListener {
  public:
    // Throws FrameError when no socket can be opened.
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    // The next connection's descriptor (close-on-exec), or -1 when none came within `wait`.
    int Accept(std::chrono::milliseconds wait);

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace kvo::bridge
