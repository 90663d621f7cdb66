/*
 * Calls RollUpTrends from one background thread, which the constructor starts and the destructor
 * stops and joins.
 */
#include "trend_roller.h"

#include <exception>
#include <iostream>

namespace kvo::service {

TrendRoller::TrendRoller(Storage& storage, std::chrono::milliseconds interval)
    : storage_(storage), interval_(interval), thread_([this] { Run(); }) {}

TrendRoller::~TrendRoller() {
    {
        // Under the mutex, so stop_ cannot change between Run's check of it and its wait, where
        // the notification would be lost.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    thread_.join();
}

// At once, for what an upgrade or a stop left waiting, then every interval.
void TrendRoller::Run() {
    std::unique_lock lock(mutex_);
    do {
        // Not held during the roll-up, so the destructor can set stop_ meanwhile; the wait then
        // ends at once.
        lock.unlock();
        try {
            storage_.RollUpTrends(std::nullopt);
        } catch (const std::exception& e) {
            std::cerr << "kvo-service: the daily roll-ups could not be brought up to date ("
                      << e.what() << "); trying again in " << interval_.count() / 1000 << " s\n";
        }
        lock.lock();
    } while (!stopping_.wait_for(lock, interval_, [this] { return stop_; }));
}

}  // namespace kvo::service
