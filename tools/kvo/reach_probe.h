// Why a host cannot be reached, in the system's words: the control logs only that a connection
// failed, so the host tries one connection of its own to the same address, bounded in time.
//     ReachFailure("127.0.0.1:1") == "connection refused"
#pragma once

#include <string>

namespace kvo::tool {

// `host` is host[:port] (port 80 without one). Empty when the connection is made now.
std::string ReachFailure(const std::string& host);

}  // namespace kvo::tool
