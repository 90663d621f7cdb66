/*
 * Keeps a failure count and a blocked-until time per address, all behind one mutex. Failed calls
 * MakeRoom with the lock already held, so MakeRoom must not take it again.
 */
#include "failure_throttle.h"

#include <algorithm>

namespace kvo::service {

std::chrono::seconds FailureThrottle::Wait(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const auto found = addresses_.find(address);
    if (found == addresses_.end() || found->second.blocked_until <= now) {
        return std::chrono::seconds(0);
    }
    return std::chrono::ceil<std::chrono::seconds>(found->second.blocked_until - now);
}

void FailureThrottle::Failed(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (!addresses_.contains(address)) {
        MakeRoom(now);
    }
    Failures& failures = addresses_[address];
    ++failures.count;
    const int beyond = failures.count - kFreeFailures;
    if (beyond >= 0) {
        // The fifth failure gives beyond = 0 and 1 s, the sixth 2 s, the thirteenth 256 s. From
        // beyond = 9 on it would be 512 s, cut to 300; the inner min keeps the shift small.
        const auto wait = std::chrono::seconds(std::int64_t{1} << std::min(beyond, 9));
        failures.blocked_until = now + std::min<std::chrono::seconds>(wait, kLongestWait);
    }
}

void FailureThrottle::Succeeded(const std::string& address) {
    const std::lock_guard lock(mutex_);
    addresses_.erase(address);
}

void FailureThrottle::MakeRoom(Clock::time_point now) {
    if (addresses_.size() < kMaxAddresses) {
        return;
    }
    std::erase_if(addresses_, [&](const auto& entry) {
        return entry.second.count >= kFreeFailures && entry.second.blocked_until <= now;
    });
    if (addresses_.size() >= kMaxAddresses) {
        addresses_.erase(addresses_.begin());
    }
}

}  // namespace kvo::service
