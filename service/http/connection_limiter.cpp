/*
 * Keeps two counts under one mutex, all open connections and those of each client address, and
 * refuses a connection that would pass either cap. Acquire raises both counts and returns a slot
 * bound to the limiter; the slot's Release, called early or by its destructor, lowers them again.
 * The limiter must outlive its held slots.
 */
#include "connection_limiter.h"

namespace kvo::service {

ConnectionLimiter::Slot::~Slot() {
    Release();
}

void ConnectionLimiter::Slot::Release() {
    if (limiter_) {
        limiter_->Release(address_);
        // Cleared so that a later call, the destructor's included, doesn't lower the counts twice.
        limiter_ = nullptr;
    }
}

ConnectionLimiter::Slot::Slot(Slot&& other) noexcept
    : limiter_(other.limiter_), address_(std::move(other.address_)) {
    // The source must let go, or both slots would give back the same place.
    other.limiter_ = nullptr;
}

ConnectionLimiter::Slot ConnectionLimiter::Acquire(const std::string& address,
                                                   std::string& reason) {
    const std::lock_guard lock(mutex_);
    if (open_ >= total_) {
        reason = "connection limit of " + std::to_string(total_) + " reached";
        return {};
    }
    size_t& mine = per_client_[address];
    if (mine >= per_address_) {
        reason = "connection limit of " + std::to_string(per_address_) + " per address reached";
        return {};
    }
    ++mine;
    ++open_;
    return {this, address};
}

size_t ConnectionLimiter::Open() {
    const std::lock_guard lock(mutex_);
    return open_;
}

void ConnectionLimiter::Release(const std::string& address) {
    const std::lock_guard lock(mutex_);
    --open_;
    const auto found = per_client_.find(address);
    // An address with no connection left is dropped, so past clients don't pile up in the map.
    if (--found->second == 0) {
        per_client_.erase(found);
    }
}

}  // namespace kvo::service
