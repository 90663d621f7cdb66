// Delivers the outbox's webhook events on a thread of its own with its own HTTP client, so
// neither a report's acknowledgement nor a loop of the server waits for a receiver. It takes
// up to kBatch due events at a time in one transaction (leased, so a killed process's events
// are taken again after the
// lease), signs and posts them, and settles them: delivered on a 2xx answer, else tried again after
// a back-off that doubles from `first_retry` (at most an hour) until `attempts` were made, then
// failed. The storage wakes it when a commit fills the outbox; otherwise it looks again when the
// next event falls due, and every few seconds for other instances' events. Each look counts the
// pending events too, which /metrics shows as kvo_webhook_outbox_pending.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "metrics/service_metrics.h"
#include "webhook_client.h"
#include "webhook_schedule.h"
#include "webhook_secrets.h"
#include "webhook_store.h"

namespace kvo::service {

class WebhookDelivery {
  public:
    static constexpr std::chrono::hours kLongestRetry{1};
    static constexpr std::chrono::seconds kLookAgain{5};
    // Events taken, posted at once and settled in one transaction.
    static constexpr std::size_t kBatch = 64;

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
    bool DeliverDue();
    // The attempts' posts, in the order of the events; one whose webhook is gone is left out of
    // `events`.
    std::vector<WebhookPost> Posts(std::vector<OutboxEvent>& events);
    OutboxSettlement Settlement(const OutboxEvent& event, const WebhookPost& post) const;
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
    // Of every instance's events, counted each time the thread looks for the next one due.
    std::atomic<std::int64_t> pending_{0};
    ServiceMetrics::Watch pending_gauge_;
    std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace kvo::service
