// Clients posting session reports to a running kvo-service, each report with an id of its own
// ("CLIENT-N"), until the service is gone or the stream is stopped; the ids the service
// acknowledged (200) are kept. For the tests that kill the service in the middle of a stream.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kvo::service::testing {

// The LoadXmlDoc envelope of a session report whose session id is `id`.
std::string SessionReport(const std::string& id);

class ReportStream {
  public:
    // Each client posts at most `per_client` reports.
    ReportStream(int port, int clients, int per_client = 5000);
    ~ReportStream();
    ReportStream(const ReportStream&) = delete;
    ReportStream& operator=(const ReportStream&) = delete;

    // Waits until at least `count` reports were acknowledged or `seconds` passed.
    void WaitForAcknowledged(size_t count, int seconds);
    // Tells the clients to stop and waits for them.
    void Stop();
    std::set<std::string> Acknowledged() const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string> acknowledged_;
    std::condition_variable acknowledged_more_;
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> clients_;
};

}  // namespace kvo::service::testing
