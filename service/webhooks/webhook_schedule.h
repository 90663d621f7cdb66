// How webhook events are retried: the first wait after a failed attempt, doubling each time (at
// most an hour), the attempts made before an event is given up, and each attempt's time bound.
#pragma once

#include <chrono>
#include <cstddef>

namespace kvo::service {

struct WebhookSchedule {
    std::chrono::milliseconds first_retry{1000};
    std::size_t attempts = 12;
    std::chrono::milliseconds timeout{10000};
};

}  // namespace kvo::service
