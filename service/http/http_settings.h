// How the HTTP engine serves: its threads, its listen queue, where it logs, and the limits that
// keep one client from holding more than its share. Every value is a safe default.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace kvo::service {

// The request log's lines: text as people read them, or one JSON object each.
enum class RequestLogFormat { kText, kJson };

struct HttpSettings {
    using Seconds = std::chrono::seconds;

    // Threads running the event loop; requests are handled on them, connections cost none.
    size_t threads = std::max(2u, std::thread::hardware_concurrency());
    int backlog = SOMAXCONN;
    std::filesystem::path request_log;  // empty: standard error
    RequestLogFormat request_log_format = RequestLogFormat::kText;
    // With both, the listener speaks https only; PEM files, read again on SIGHUP.
    std::filesystem::path tls_cert;
    std::filesystem::path tls_key;

    size_t max_header_line_bytes = 8 * 1024;  // the request line and each field line
    size_t max_header_bytes = 64 * 1024;      // the whole header
    size_t max_header_fields = 100;
    size_t max_body_bytes = size_t{4} * 1024 * 1024;  // also the sum of chunks
    Seconds header_timeout{10};  // from the first byte of a request (or the connection) to its end
    Seconds body_timeout{60};    // for the whole body
    Seconds write_timeout{60};   // for the whole answer
    Seconds idle_timeout{15};    // a kept-alive connection waiting for its next request
    Seconds answer_timeout{30};  // for the handler's answer; past it 503
    size_t max_connections = 10000;
    size_t max_connections_per_address = 1000;
    Seconds retry_after{1};  // told to a client refused for a full house or a full queue
    // Requests that may wait for each work queue while its threads are busy; past it 503.
    size_t work_queue_capacity = 1024;
};

}  // namespace kvo::service
