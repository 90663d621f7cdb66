// Keeps one request within its TransferBounds: hands them to the session handle, where the
// exchange runs inside the opening call, and checks them again between reads, where the body
// streams. A request past its bounds raises:
//     TransferClock clock(bounds);  clock.Bound(session);  ...  clock.CheckTime();
#pragma once

#include <chrono>
#include <cstdint>

#include "inet/wininet.h"
#include "net/transfer_bounds.h"

namespace kvo {

class TransferClock {
  public:
    explicit TransferClock(const TransferBounds& bounds);
    virtual ~TransferClock() = default;
    TransferClock(const TransferClock&) = delete;
    TransferClock& operator=(const TransferClock&) = delete;

    void Bound(HINTERNET session) const;
    // Raises kvo::Error("The request took longer than allowed.") once the time is up.
    void CheckTime() const;
    // After a read that failed: raises as CheckTime does when the time is up or the service
    // says the read timed out.
    void CheckFailedRead() const;
    // Raises kvo::Error("The answer is larger than allowed.") for more bytes than allowed.
    void CheckSize(std::uint64_t bytes) const;

  private:
    TransferBounds bounds_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace kvo
