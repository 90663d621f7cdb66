// Delivers the outbox's webhook events on a thread of its own with its own HTTP client, so
// neither a report's acknowledgement nor a loop of the server waits for a receiver. It takes
// one due event at a time (leased, so a killed process's event is taken again after the
// lease), signs and posts it, and settles it: delivered on a 2xx answer, else tried again after
// a back-off that doubles from `first_retry` (at most an hour) until `attempts` were made, then
// failed. The storage wakes it when a commit fills the outbox; otherwise it looks again when the
// next event falls due, and every few seconds for other instances' events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "webhook_client.h"
#include "webhook_schedule.h"
#include "webhook_secrets.h"
#include "webhook_store.h"

namespace kvo::service {

class WebhookDelivery {
  public:
    static constexpr std::chrono::hours kLongestRetry{1};
    static constexpr std::chrono::seconds kLookAgain{5};

    WebhookDelivery(WebhookStore& store, WebhookSecrets secrets, WebhookSchedule schedule);
    // Ends the attempt under way (it is tried again later) and stops.
    ~WebhookDelivery();
    WebhookDelivery(const WebhookDelivery&) = delete;
    WebhookDelivery& operator=(const WebhookDelivery&) = delete;

    // When an event made at `now` after `attempts` failed attempts is tried again.
    static std::int64_t RetryAt(std::int64_t now, std::int64_t attempts,
                                std::chrono::milliseconds first_retry);

  private:
    void Run();
    // False when no event was due.
    bool DeliverOne();
    void Attempt(const OutboxEvent& event);
    void WaitForWork();
    void Wake();

    WebhookStore& store_;
    WebhookSecrets secrets_;
    WebhookSchedule schedule_;
    WebhookClient client_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace kvo::service
