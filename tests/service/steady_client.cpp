/*
 * Runs a request loop on a thread of its own and shares its count and failure flag with the test
 * under one mutex. The first failure ends the loop for good.
 */
#include "steady_client.h"

#include <chrono>

namespace kvo::service::testing {

SteadyClient::SteadyClient(int port, std::function<std::string(int n)> request)
    : connection_(port), request_(std::move(request)), thread_([this] { Ask(); }) {}

SteadyClient::~SteadyClient() {
    Stop();
}

bool SteadyClient::WaitForAnswers(int more) {
    std::unique_lock lock(mutex_);
    const int goal = answered_ + more;
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        // A failure ends the wait early.
        return answered_ >= goal || failed_;
    }) && !failed_;
}

int SteadyClient::Answered() {
    const std::lock_guard lock(mutex_);
    return answered_;
}

int SteadyClient::Stop() {
    stop_ = true;
    // Lets the destructor call Stop again after a test has.
    if (thread_.joinable()) {
        thread_.join();
    }
    return Answered();
}

void SteadyClient::Ask() {
    for (int n = 0; !stop_; ++n) {
        const bool answered =
            connection_.Send(request_(n)) && StatusOf(connection_.ReadResponse()) == 200;
        const std::lock_guard lock(mutex_);
        answered_ += answered ? 1 : 0;
        failed_ = !answered;
        changed_.notify_all();
        if (!answered) {
            return;
        }
    }
}

}  // namespace kvo::service::testing
