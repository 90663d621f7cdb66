/*
 * Listens on a loopback port, reads HTTP requests off the wire and answers them as the chosen mode
 * prescribes. The constructors end in Start, which binds the socket and launches the accepting
 * thread; Serve then gives each connection a thread of its own, where Handle reads, records and
 * answers. mutex_ guards the handler, the recorded requests and the worker list, while stopping_
 * is an atomic that the loops poll. The destructor sets it, wakes the waiting threads and joins
 * the accepting thread before the workers.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace kvo::testing {

namespace {

// Waits in Serve and ReadRequest are cut into slices of this length, so both loops look at the
// stop flag again soon after it is set.
constexpr int kPollMilliseconds = 20;
// A client that leaves a request unfinished this long is given up on.
constexpr auto kRequestPatience = std::chrono::seconds(10);
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A hang-up or socket error counts as readable too, so the caller's next recv or accept reports
// it; a time-out or a failed poll gives false.
bool WaitReadable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

// Sockets carry a short send time-out, so a client that stops reading cannot keep a stopping
// server waiting.
bool SendAll(int fd, std::string_view bytes, const std::atomic<bool>& stopping) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the test process.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // The socket's send time-out shows up as EAGAIN: it is retried until the server stops,
        // then the send is given up.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stopping) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::size_t ContentLength(const HttpRequest& request) {
    std::string value = request.Header("Content-Length");
    return value.empty() ? 0 : static_cast<std::size_t>(std::stoull(value));
}

// Splits what was received into its parts; false while the header is not complete.
bool ParseHead(HttpRequest& request) {
    std::size_t end = request.raw.find(kHeaderEnd);
    if (end == std::string::npos) {
        return false;
    }
    std::size_t line_end = request.raw.find("\r\n");
    std::string_view line = std::string_view(request.raw).substr(0, line_end);
    std::size_t first_blank = line.find(' ');
    std::size_t second_blank = line.find(' ', first_blank + 1);
    request.method = std::string(line.substr(0, first_blank));
    if (first_blank != std::string_view::npos) {
        // For "GET / HTTP/1.1" the blanks are at 3 and 5, giving a length of 1 and the target "/".
        // Without a second blank the length is huge and substr cuts it to the end of the line.
        request.target = std::string(line.substr(first_blank + 1, second_blank - first_blank - 1));
    }
    // The length runs to end + 2 so that the last header line keeps its CR LF. With no headers
    // line_end equals end and the result is empty.
    request.headers = request.raw.substr(line_end + 2, end + 2 - (line_end + 2));
    return true;
}

// Reads one request; what arrived is kept even when the client gives up half way.
HttpRequest ReadRequest(int client, const std::atomic<bool>& stopping) {
    HttpRequest request;
    bool head_done = false;
    std::size_t wanted = 0;
    auto deadline = std::chrono::steady_clock::now() + kRequestPatience;
    char chunk[16384];
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        if (head_done && request.raw.size() >= wanted) {
            break;
        }
        if (!WaitReadable(client, kPollMilliseconds)) {
            continue;
        }
        ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        request.raw.append(chunk, static_cast<std::size_t>(got));
        if (!head_done && ParseHead(request)) {
            head_done = true;
            // The total size at which the request is complete: 23 bytes before the blank line and
            // a Content-Length of 5 give 23 + 4 + 5 = 32.
            wanted = request.raw.find(kHeaderEnd) + kHeaderEnd.size() + ContentLength(request);
        }
    }
    if (head_done) {
        request.body = request.raw.substr(request.raw.find(kHeaderEnd) + kHeaderEnd.size());
    }
    return request;
}

std::string Response(int status, std::string_view reason, std::string_view body,
                     std::string_view content_type, bool close) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += "Content-Type: " + std::string(content_type) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (close) {
        out += "Connection: close\r\n";
    }
    return out.append("\r\n").append(body);
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
    std::string_view rest = headers;
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsIgnoringCase(line.substr(0, colon), name)) {
            return std::string(Trim(line.substr(colon + 1)));
        }
    }
    return {};
}

HttpTestServer::HttpTestServer() : HttpTestServer(Mode::kAnswer) {}

HttpTestServer::HttpTestServer(Handler handler)
    : HttpTestServer(Mode::kAnswer, std::move(handler)) {}

HttpTestServer::HttpTestServer(Mode mode)
    : HttpTestServer(mode, [](const HttpRequest&) { return Answer(200, "OK", ""); }) {}

HttpTestServer::HttpTestServer(Mode mode, Handler handler)
    : mode_(mode), handler_(std::move(handler)) {
    Start();
}

HttpTestServer::~HttpTestServer() {
    {
        // The flag is set under the mutex so that a kSilent thread cannot test it, miss the
        // notification and then sleep for good.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    // The acceptor goes first: it alone changes workers_, so after this join the list can be
    // walked without the lock. The listener stays open until then because Serve polls it.
    acceptor_.join();
    for (Worker& worker : workers_) {
        worker.thread.join();
    }
    ::close(listener_);
}

std::string HttpTestServer::Host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

void HttpTestServer::SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<HttpRequest> HttpTestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string HttpTestServer::Answer(int status, std::string_view reason, std::string_view body,
                                   std::string_view content_type) {
    return Response(status, reason, body, content_type, /*close=*/true);
}

std::string HttpTestServer::KeptAnswer(int status, std::string_view reason, std::string_view body,
                                       std::string_view content_type) {
    return Response(status, reason, body, content_type, /*close=*/false);
}

void HttpTestServer::Start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed sin_port asks the kernel for a free port, and getsockname below reads back the
    // one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Serve(); });
}

void HttpTestServer::Serve() {
    while (!stopping_) {
        if (!WaitReadable(listener_, kPollMilliseconds)) {
            continue;
        }
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        ++connections_;
        // 50000 microseconds, so a blocked send returns to SendAll after 50 ms to look at the stop
        // flag.
        timeval send_limit{0, 50000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        JoinFinishedWorkers();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex_);
        workers_.push_back({std::thread([this, client, done] {
                                Handle(client);
                                ::close(client);
                                *done = true;
                            }),
                            done});
    }
}

// Long runs (benchmarks) make many connections; their finished threads are let go as we go.
void HttpTestServer::JoinFinishedWorkers() {
    std::vector<Worker> finished;
    {
        std::lock_guard lock(mutex_);
        // Entries still running go to the front; those from running onward are finished and are
        // moved out, to be joined without holding the mutex.
        auto running = std::partition(workers_.begin(), workers_.end(),
                                      [](const Worker& worker) { return !*worker.done; });
        std::move(running, workers_.end(), std::back_inserter(finished));
        workers_.erase(running, workers_.end());
    }
    for (Worker& worker : finished) {
        worker.thread.join();
    }
}

// Returns a copy so that the handler runs without the mutex and may itself call Requests or
// SetHandler without deadlock. Connections are served in parallel, so a handler can run on several
// threads at once.
HttpTestServer::Handler HttpTestServer::CurrentHandler() const {
    std::lock_guard lock(mutex_);
    return handler_;
}

void HttpTestServer::Handle(int client) {
    if (mode_ == Mode::kCloseAtOnce) {
        return;
    }
    HttpRequest request = ReadRequest(client, stopping_);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    switch (mode_) {
        case Mode::kAnswer:
            SendAll(client, CurrentHandler()(request), stopping_);
            ::shutdown(client, SHUT_WR);
            // Let the client close first, so our close cannot reset what it has yet to read.
            WaitReadable(client, 1000);
            break;
        case Mode::kSilent: {
            std::unique_lock lock(mutex_);
            // The wait releases the mutex, so other connections and Requests go on while this one
            // is held open.
            stopped_.wait(lock, [this] { return Stopping(); });
            break;
        }
        case Mode::kTrickle:
            if (!SendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n", stopping_)) {
                break;
            }
            // At one byte every 50 ms the promised 1048576 bytes would take over 14 hours, so in
            // practice the client giving up or the server stopping ends this.
            while (!Stopping() && SendAll(client, "x", stopping_)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            break;
        case Mode::kHuge: {
            const std::string block(65536, 'x');
            if (!SendAll(client, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", stopping_)) {
                break;
            }
            while (!Stopping() && SendAll(client, block, stopping_)) {
            }
            break;
        }
        case Mode::kCloseAtOnce:
            break;
        case Mode::kKeepAlive:
            // An empty raw means that nothing arrived before the client closed, the ten seconds
            // ran out or the server stopped; the connection then ends.
            while (!request.raw.empty()) {
                const std::string response = CurrentHandler()(request);
                if (response.empty() || !SendAll(client, response, stopping_)) {
                    break;
                }
                request = ReadRequest(client, stopping_);
                if (!request.raw.empty()) {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
            }
            break;
    }
}

}  // namespace kvo::testing
