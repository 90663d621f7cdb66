// A TCP connection to a port on 127.0.0.1, for tests that speak a protocol of their own to a
// server or browser they started.
#pragma once

namespace kvo::testing {

// The connected socket's descriptor (close-on-exec); throws std::runtime_error when nothing
// listens on the port.
int ConnectLoopback(int port);

}  // namespace kvo::testing
