// Slows down guessing of operator tokens: after kFreeFailures wrong tokens from one address,
// each further attempt from it is refused unchecked until a wait that doubles with every failure
// (up to kLongestWait) has passed. Refusing instead of sleeping keeps the serving threads free.
// A right token clears the address. The table is bounded: addresses whose wait has passed go
// first when it fills.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kvo::service {

class FailureThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 5;
    static constexpr std::chrono::seconds kLongestWait{300};
    static constexpr std::size_t kMaxAddresses = 10000;

    // Zero when the address may try now, else how long it must wait.
    std::chrono::seconds Wait(const std::string& address, Clock::time_point now);
    void Failed(const std::string& address, Clock::time_point now);
    void Succeeded(const std::string& address);

  private:
    struct Failures {
        int count = 0;
        Clock::time_point blocked_until;
    };
    void MakeRoom(Clock::time_point now);

    std::mutex mutex_;
    std::unordered_map<std::string, Failures> addresses_;
};

}  // namespace kvo::service
