#include "net/transfer_clock.h"

#include <algorithm>

#include "foundation/error.h"

namespace kvo {

TransferClock::TransferClock(const TransferBounds& bounds)
    : bounds_(bounds), deadline_(std::chrono::steady_clock::now() + bounds.time) {}

void TransferClock::Bound(HINTERNET session) const {
    // The size bound is one byte more than allowed, so a body of exactly the bound still reads
    // whole and a larger one shows as larger. An option the service does not offer costs
    // nothing: the checks between reads keep the same bounds where the body streams.
    DWORD milliseconds = static_cast<DWORD>(std::max<std::int64_t>(1, bounds_.time.count()));
    InternetSetOptionA(session, KVO_INTERNET_OPTION_TRANSFER_TIMEOUT, &milliseconds,
                       sizeof milliseconds);
    DWORD bytes = bounds_.max_bytes + (bounds_.max_bytes < 0xFFFFFFFF ? 1 : 0);
    InternetSetOptionA(session, KVO_INTERNET_OPTION_MAX_RESPONSE_BYTES, &bytes, sizeof bytes);
}

void TransferClock::CheckTime() const {
    if (std::chrono::steady_clock::now() >= deadline_) {
        throw Error("The request took longer than allowed.");
    }
}

void TransferClock::CheckFailedRead() const {
    if (GetLastError() == static_cast<DWORD>(ERROR_INTERNET_TIMEOUT)) {
        throw Error("The request took longer than allowed.");
    }
    CheckTime();
}

void TransferClock::CheckSize(std::uint64_t bytes) const {
    if (bytes > bounds_.max_bytes) {
        throw Error("The answer is larger than allowed.");
    }
}

}  // namespace kvo
