// A real HTTP server on 127.0.0.1 (ephemeral port) for tests: it records the raw bytes of every
// request it reads and answers each with what the test gives it, one connection per request.
//     kvo::testing::HttpTestServer server([](const auto& request) {
//         return kvo::testing::HttpTestServer::Answer(200, "OK", "<config/>");
//     });
//     kvo::NetworkFile(server.Host() + "/audio/config/config_ind.xml").Read(bytes, 0);
//     EXPECT_EQ(server.Requests().at(0).target, "/audio/config/config_ind.xml");
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kvo::testing {

// One request as read from the wire.
struct HttpRequest {
    std::string raw;      // every byte received: request line, headers, blank line, body
    std::string method;   // "GET", "POST"
    std::string target;   // "/kelvora.ws/KVOWebService.asmx"
    std::string headers;  // the header lines after the request line, each ending in CR LF
    std::string body;     // the Content-Length bytes after the blank line

    // The value of the first header of that name (case-insensitive), empty when absent.
    std::string Header(std::string_view name) const;
};

class HttpTestServer {
  public:
    // Gets the parsed request, returns the raw response bytes to write before closing.
    using Handler = std::function<std::string(const HttpRequest& request)>;

    enum class Mode {
        kAnswer,       // the handler's response
        kSilent,       // read the request and never answer (until the server stops)
        kTrickle,      // a 200 header promising 1 MiB, then one body byte every 50 ms
        kHuge,         // a 200 header without a length, then body bytes without end
        kCloseAtOnce,  // close each connection as soon as it is accepted
        kKeepAlive,    // the handler's responses, one request after another on a connection,
                       // until the client closes it or the handler gives an empty response
    };

    // Answers every request with 200 OK and an empty body.
    HttpTestServer();
    explicit HttpTestServer(Handler handler);
    explicit HttpTestServer(Mode mode);
    // kAnswer or kKeepAlive with the given handler.
    HttpTestServer(Mode mode, Handler handler);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:port", the host text the clients take.
    std::string Host() const;

    void SetHandler(Handler handler);
    // Requests read so far, in arrival order; each is recorded before it is answered.
    std::vector<HttpRequest> Requests() const;
    // Connections accepted so far.
    std::size_t Connections() const { return connections_; }

    // A complete response: status line, Content-Type, Content-Length, Connection: close, body.
    static std::string Answer(int status, std::string_view reason, std::string_view body,
                              std::string_view content_type = "text/xml; charset=utf-8");
    // The same without Connection: close, so the client may send its next request on it.
    static std::string KeptAnswer(int status, std::string_view reason, std::string_view body,
                                  std::string_view content_type = "text/xml; charset=utf-8");

  private:
    void Start();
    void Serve();
    void Handle(int client);
    Handler CurrentHandler() const;
    bool Stopping() const { return stopping_; }

    Mode mode_ = Mode::kAnswer;
    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<std::size_t> connections_ = 0;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::condition_variable stopped_;  // told when stopping_ is set
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void JoinFinishedWorkers();
    std::vector<Worker> workers_;
    std::thread acceptor_;
};

}  // namespace kvo::testing
