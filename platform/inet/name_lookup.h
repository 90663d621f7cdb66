// The addresses of a host, an address given as text taken as it is, a name asked of the system's
// resolver (getaddrinfo) on a thread of its own, so the wait ends at `give_up` even when the
// resolver hangs; that thread finishes on its own later.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/windef.h"

namespace platform::inet {

// 0, ERROR_INTERNET_NAME_NOT_RESOLVED, ERROR_INTERNET_TIMEOUT, or ERROR_INTERNET_INTERNAL_ERROR
// when no thread can be started.
LONG LookUp(const std::string& host, std::uint16_t port,
            std::chrono::steady_clock::time_point give_up,
            std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

}  // namespace platform::inet
