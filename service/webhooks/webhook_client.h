// The HTTP client of webhook deliveries: one POST at a time with Boost.Beast on an io_context
// of its own, so no loop of the server ever waits for a receiver. Each attempt (resolving,
// connecting, sending, the answer) ends within the timeout, and Stop() from another thread
// ends one at once.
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

class WebhookClient {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    explicit WebhookClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    // The status of the receiver's answer; throws std::runtime_error with the reason when none
    // came in time.
    unsigned Post(const WebhookTarget& target, const Headers& headers, const std::string& body);
    // Ends the attempt under way and every later one.
    void Stop();

  private:
    boost::asio::io_context io_;
    std::chrono::milliseconds timeout_;
    std::atomic<bool> stopped_ = false;
};

}  // namespace kvo::service
