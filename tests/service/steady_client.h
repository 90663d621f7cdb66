// A client that goes on asking the service on one kept-alive connection while a test does
// something to it (rotates its log, backs it up): its n-th request is request(n), and it counts
// the requests answered 200, in order, until it is stopped or one is not.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "raw_connection.h"

namespace kvo::service::testing {

class SteadyClient {
  public:
    SteadyClient(int port, std::function<std::string(int n)> request);
    ~SteadyClient();
    SteadyClient(const SteadyClient&) = delete;
    SteadyClient& operator=(const SteadyClient&) = delete;

    // Waits until `more` requests more are answered; false when one failed or 10 s went by.
    bool WaitForAnswers(int more);
    // Requests 0 to Answered() - 1 were answered 200.
    int Answered();
    // Ends the asking; returns Answered().
    int Stop();

  private:
    void Ask();

    RawConnection connection_;
    std::function<std::string(int)> request_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int answered_ = 0;
    bool failed_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace kvo::service::testing
