// The HTTP client of webhook deliveries: a batch of POSTs at once with Boost.Beast on an
// io_context of its own, so no loop of the server ever waits for a receiver. Each attempt
// (resolving, connecting, sending, the answer) ends within the timeout, and Stop() from another
// thread ends them at once.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvo::service {

// Where an http:// URL points.
struct WebhookTarget {
    std::string host;
    std::string port;
    std::string path;  // with its query; "/" when the URL has none

    // Throws std::invalid_argument for anything but http://HOST[:PORT][/PATH].
    static WebhookTarget Of(std::string_view url);
};

// One POST of a batch and how it went.
struct WebhookPost {
    WebhookTarget target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    unsigned status = 0;  // the receiver's answer; 0 when none came
    std::string error;    // why none came
};

class WebhookClient {
  public:
    explicit WebhookClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    // Posts them all at once, but those holding an error already, and returns when each was
    // answered or failed.
    void PostAll(std::vector<WebhookPost>& posts);
    // Ends the attempts under way and every later one.
    void Stop();

  private:
    struct Attempt;
    void Start(Attempt& attempt);

    boost::asio::io_context io_;
    std::chrono::milliseconds timeout_;
    std::atomic<bool> stopped_ = false;
};

}  // namespace kvo::service
