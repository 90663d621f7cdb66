// Rolls the stored reports up into the daily roll-ups every `interval` on a thread of its own, so
// the queue of reports waiting for it stays short and a trends request finds little left to do.
// A failure is said on standard error and tried again at the next interval. Stops when it goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "storage.h"

namespace kvo::service {

class TrendRoller {
  public:
    static constexpr std::chrono::seconds kInterval{60};

    explicit TrendRoller(Storage& storage, std::chrono::milliseconds interval = kInterval);
    ~TrendRoller();
    TrendRoller(const TrendRoller&) = delete;
    TrendRoller& operator=(const TrendRoller&) = delete;

  private:
    void Run();

    Storage& storage_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::thread thread_;  // last, so it starts once the rest is there
};

}  // namespace kvo::service
