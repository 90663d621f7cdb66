/*
 * Talks to a server over a blocking loopback socket and cuts whole HTTP answers out of the byte
 * stream. ReadResponse calls ReadMore, which appends to pending_, until one answer is complete;
 * bytes past its end stay there for the next call, so pipelined answers come out one by one.
 * ClosedWithin reads the socket directly and drops what it gets, so wanted answers must be read
 * before it. ReadResponse itself relies on StatusOf and HeaderOf to find where an answer ends.
 */
#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kvo::service::testing {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

RawConnection::RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A constructor that throws gets no destructor call, so an open descriptor has to be
        // closed here.
        if (fd_ >= 0) {
            close(fd_);
        }
        throw std::runtime_error("can't connect to port " + std::to_string(port));
    }
}

RawConnection::~RawConnection() {
    close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE, which would end the test program.
        const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

void RawConnection::ShutdownWrite() {
    shutdown(fd_, SHUT_WR);
}

bool RawConnection::ReadMore(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now());
    // Also keeps a negative time from poll, which would take it as no limit at all.
    if (left.count() <= 0) {
        return false;
    }
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[16384];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(got));
    return true;
}

std::string RawConnection::ReadResponse(Millis limit, bool to_head) {
    const auto until = std::chrono::steady_clock::now() + limit;
    size_t header_end = std::string::npos;
    // pending_ is searched before the socket is read, so an answer that came along with the one
    // before is returned without waiting.
    while ((header_end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(until)) {
            return {};
        }
    }
    const std::string header = pending_.substr(0, header_end + 4);
    const std::string length = HeaderOf(header, "Content-Length");
    // These answers end with their header even if Content-Length names a size; waiting for that
    // body would run into the time limit.
    const bool head_only = to_head || StatusOf(header) == 100 || StatusOf(header) == 304;
    // An 80-byte header with Content-Length 5 gives 85; without the field the answer is taken to
    // end at the blank line.
    const size_t total = header.size() + (length.empty() || head_only ? 0 : std::stoul(length));
    while (pending_.size() < total) {
        if (!ReadMore(until)) {
            return {};
        }
    }
    std::string response = pending_.substr(0, total);
    pending_.erase(0, total);
    return response;
}

bool RawConnection::ClosedWithin(Millis limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        pollfd wait{fd_, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now());
        // The deadline can pass after the loop's check, so the time is held at 0 or above.
        if (poll(&wait, 1, static_cast<int>(std::max<Millis::rep>(left.count(), 0))) <= 0) {
            return false;
        }
        char buffer[16384];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        // A reset counts as closed just as an orderly end does.
        if (got <= 0) {
            return true;
        }
    }
    return false;
}

int StatusOf(const std::string& response) {
    if (!response.starts_with("HTTP/1.") || response.size() < 12) {
        return 0;
    }
    // In "HTTP/1.1 200" the code starts at offset 9, which is why at least 12 characters are
    // required.
    return std::stoi(response.substr(9, 3));
}

std::string HeaderOf(const std::string& response, std::string_view name) {
    const std::string lower = Lower(response.substr(0, response.find("\r\n\r\n")));
    // The leading line break keeps a name from matching the tail of a longer one, as "Length" in
    // "Content-Length".
    const std::string key = "\r\n" + Lower(name) + ":";
    const size_t at = lower.find(key);
    if (at == std::string::npos) {
        return {};
    }
    // Lower-casing keeps the length, so an offset found in the copy holds in the original. The
    // line end is sought in the original because the copy was cut before the last field's line
    // break.
    const size_t start = response.find_first_not_of(' ', at + key.size());
    return response.substr(start, response.find("\r\n", start) - start);
}

std::string BodyOf(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace kvo::service::testing
