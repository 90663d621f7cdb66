// One HTTP exchange on a fresh connection (Boost.Asio, Beast's response parser), sending exactly
// the request it is given (no Expect, no chunking, no default Accept or Content-Type) and bounding
// time and size, so a server that stalls, trickles or floods cannot hang or exhaust the caller.
// GET redirects are followed over http only; a proxy gets the absolute address as target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/windef.h"

namespace platform::inet {

struct TransferLimits {
    DWORD connect_ms = 60000;
    DWORD send_ms = 30000;     // longest silence while the request goes out
    DWORD receive_ms = 30000;  // longest silence while the answer comes in
    std::uint64_t total_ms = 600000;
    std::uint64_t max_body_bytes = 256ull << 20;
};

struct ProxySetting {
    enum class Kind { kPreconfigured, kDirect, kNamed };
    Kind kind = Kind::kPreconfigured;
    std::string name;
    std::string bypass;
};

struct HttpTransfer {
    std::string url;  // http:// only
    std::string verb = "GET";
    std::string version = "HTTP/1.1";
    std::string agent;
    std::string referrer;
    std::vector<std::string> headers;  // complete lines without CR LF, sent in this order
    std::string_view body;
    bool has_body = false;
    bool follow_redirects = false;
    ProxySetting proxy;
    TransferLimits limits;
};

struct HttpOutcome {
    // 0, or the code the opening call fails with: no complete answer header arrived.
    LONG open_error = 0;
    // 0, or the code reads fail with once `body` is used up: the body was cut short.
    LONG read_error = 0;
    DWORD status_code = 0;
    std::string status_text;
    std::string body;
};

HttpOutcome Perform(const HttpTransfer& transfer);

}  // namespace platform::inet
