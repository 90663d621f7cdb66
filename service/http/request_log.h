// The request log: one line per request,
//   2026-01-31T12:00:00Z 127.0.0.1 "GET /path?query" 200 0 1234 87us
// (client, method and target, status, body bytes received and sent, time from the first byte
// to the last byte of the answer) and, after a 4xx or 5xx or a note on the answer, the reason in
// quotes. Bodies are never logged. In the JSON form each line is one object with the same fields
// ("time", "client", "method", "path", "query", "status", "bytes_in", "bytes_out",
// "duration_us" and "reason" when logged), for log shippers. Request threads format their line
// and hand it to one writer thread through a lock-free queue, so serving never waits on the log.
// Reopen() has the writer open the file by its name again once it wrote what was queued, as
// log rotation needs: a line goes to the old file or the new one, never nowhere.
#pragma once

#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "http_settings.h"

namespace kvo::service {

struct RequestLogEntry {
    std::string_view client;
    std::string_view method;  // "-" when the request line was never read
    std::string_view path;
    std::string_view query;
    int status = 0;
    size_t bytes_in = 0;
    size_t bytes_out = 0;
    std::chrono::microseconds duration{0};
    std::string_view reason;  // logged for 4xx and 5xx, and for other answers when set
};

class RequestLog {
  public:
    // An empty path logs to standard error; a file is appended to. Throws when it can't open.
    explicit RequestLog(const std::filesystem::path& file,
                        RequestLogFormat format = RequestLogFormat::kText);
    // Writes every line still queued.
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void Write(const RequestLogEntry& entry);
    // Opens the file anew soon, from any thread (a signal's); nothing for standard error. A file
    // that cannot be opened is said on standard error and the old one kept.
    void Reopen() { reopen_ = true; }

    // The line for an entry, with its line feed; control characters and quotes in the
    // client's words are shown as "?", so no request can forge a line.
    static std::string Format(const RequestLogEntry& entry);
    static std::string FormatJson(const RequestLogEntry& entry);

  private:
    void WriteQueued();
    void Drain();
    void ReopenFile();

    std::filesystem::path path_;
    RequestLogFormat format_;
    std::atomic<bool> reopen_ = false;
    platform::UniqueFd file_;  // the log file, when it is not standard error
    int fd_ = 2;
    boost::lockfree::queue<std::string*> queue_{1024};
    std::atomic<bool> stopping_ = false;
    std::thread writer_;
};

}  // namespace kvo::service
