/*
 * Turns finished requests into text or JSON lines and gets them to one descriptor from a single
 * background thread. Callers format on their own thread in Write and push a raw owning pointer;
 * the writer, looping in Drain, pops the lines, joins them into batches, writes them and deletes
 * them. After construction the descriptor is touched by the writer alone, which is why reopening
 * is a flag it picks up between batches. Calls to Write must have ended before the destructor
 * runs, since its last sweep is the final one.
 */
#include "request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace kvo::service {

namespace {

// Bytes kept of each field, not of the whole line.
constexpr size_t kMaxLoggedText = 200;
constexpr auto kWriterPause = std::chrono::milliseconds(5);

// The cast matters where char is signed: byte 0xC3 would be -61, below 0x20, and every non-ASCII
// letter would become "?". Bytes from 0x80 up pass unchanged.
void AppendPrintable(std::string& out, std::string_view text) {
    for (const char c : text.substr(0, kMaxLoggedText)) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        out += control || c == '"' ? '?' : c;
    }
}

// The stamp is the same for every request within a second; each thread keeps its own.
std::string_view UtcStamp() {
    thread_local std::time_t second = 0;
    thread_local char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        second = now;
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    // Points into this thread's buffer, which a later call overwrites, so the text has to be
    // copied at once.
    return stamp;
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // the log is gone (a closed pipe); serving goes on
        }
        // A write may take only part of the text; the loop goes on with the rest.
        text.remove_prefix(static_cast<size_t>(written));
    }
}

int OpenForAppending(const std::filesystem::path& file) {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
}

std::string Printable(std::string_view text) {
    std::string out;
    AppendPrintable(out, text);
    return out;
}

}  // namespace

RequestLog::RequestLog(const std::filesystem::path& file, RequestLogFormat format)
    : path_(file), format_(format) {
    if (!file.empty()) {
        file_.Reset(OpenForAppending(file));
        if (!file_.Valid()) {
            throw std::runtime_error("Can't open the request log " + file.string() + ": " +
                                     std::strerror(errno));
        }
        fd_ = file_.Get();
    }
    // Started last, because the writer uses fd_ as soon as it runs.
    writer_ = std::thread([this] { Drain(); });
}

RequestLog::~RequestLog() {
    // The writer can see the flag right after its pause, with lines still queued. Joining first
    // leaves this thread as the only user of fd_ for the last sweep.
    stopping_ = true;
    writer_.join();
    WriteQueued();
}

std::string RequestLog::Format(const RequestLogEntry& entry) {
    std::string line;
    line.reserve(128 + entry.path.size() + entry.query.size());
    line += UtcStamp();
    line += ' ';
    AppendPrintable(line, entry.client);
    line += " \"";
    AppendPrintable(line, entry.method);
    line += ' ';
    AppendPrintable(line, entry.path);
    if (!entry.query.empty()) {
        line += '?';
        AppendPrintable(line, entry.query);
    }
    line += "\" ";
    line += std::to_string(entry.status);
    line += ' ';
    line += std::to_string(entry.bytes_in);
    line += ' ';
    line += std::to_string(entry.bytes_out);
    line += ' ';
    line += std::to_string(entry.duration.count());
    line += "us";
    if (entry.status >= 400 || !entry.reason.empty()) {
        line += " \"";
        AppendPrintable(line, entry.reason);
        line += '"';
    }
    line += '\n';
    return line;
}

// The client's words are made printable as in the text form, so a shipper's parser never meets
// a byte that is not text.
std::string RequestLog::FormatJson(const RequestLogEntry& entry) {
    nlohmann::ordered_json line = {
        {"time", std::string(UtcStamp())},      {"client", Printable(entry.client)},
        {"method", Printable(entry.method)},    {"path", Printable(entry.path)},
        {"query", Printable(entry.query)},      {"status", entry.status},
        {"bytes_in", entry.bytes_in},           {"bytes_out", entry.bytes_out},
        {"duration_us", entry.duration.count()}};
    if (entry.status >= 400 || !entry.reason.empty()) {
        line["reason"] = Printable(entry.reason);
    }
    // Cutting a field at 200 bytes can split a UTF-8 character, and a client may send invalid
    // bytes; the default handler would throw on either, while this one substitutes a replacement
    // character.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void RequestLog::Write(const RequestLogEntry& entry) {
    auto line = std::make_unique<std::string>(format_ == RequestLogFormat::kJson ? FormatJson(entry)
                                                                                 : Format(entry));
    // Once a push succeeds the writer may delete the string at any moment, so nothing after it may
    // read the line.
    while (!queue_.push(line.get())) {
    }
    (void)line.release();  // the queue owns it now
}

void RequestLog::WriteQueued() {
    std::string batch;
    std::string* line = nullptr;
    while (queue_.pop(line)) {
        batch += *line;
        delete line;
        // Keeps memory bounded when a backlog is drained.
        if (batch.size() >= 64 * 1024) {
            WriteAll(fd_, batch);
            batch.clear();
        }
    }
    WriteAll(fd_, batch);
}

void RequestLog::ReopenFile() {
    if (path_.empty()) {
        return;
    }
    // Opened before the old file is let go, so a failure leaves file_ and fd_ as they were.
    platform::UniqueFd fresh(OpenForAppending(path_));
    if (!fresh.Valid()) {
        std::fprintf(stderr,
                     "kvo-service: cannot reopen the request log %s (%s); still writing "
                     "to the file it had\n",
                     path_.c_str(), std::strerror(errno));
        return;
    }
    file_ = std::move(fresh);
    fd_ = file_.Get();
}

void RequestLog::Drain() {
    while (!stopping_) {
        WriteQueued();
        // Reading and clearing in one step means a Reopen() that arrives during ReopenFile is kept
        // for the next round.
        if (reopen_.exchange(false)) {
            ReopenFile();
        }
        std::this_thread::sleep_for(kWriterPause);
    }
}

}  // namespace kvo::service
