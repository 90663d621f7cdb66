#include "webhook_delivery.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "metrics/service_metrics.h"
#include "utc_time.h"
#include "webhook_signature.h"

namespace kvo::service {

namespace {

std::int64_t Now() {
    return UnixMilliseconds(std::chrono::system_clock::now());
}

void Log(const std::string& line) {
    std::fprintf(stderr, "kvo-service: %s\n", line.c_str());
}

}  // namespace

WebhookDelivery::WebhookDelivery(WebhookStore& store, WebhookSecrets secrets,
                                 WebhookSchedule schedule)
    : store_(store),
      secrets_(std::move(secrets)),
      schedule_(schedule),
      client_(schedule.timeout),
      pending_gauge_(ServiceMetrics::Instance().WatchGauge(
          "kvo_webhook_outbox_pending",
          "Webhook events waiting in the outbox to be delivered, as the delivery thread last "
          "counted them.",
          "", [this] { return static_cast<double>(pending_.load()); })),
      thread_([this] { Run(); }) {
    store_.OnOutboxFilled([this] { Wake(); });
}

WebhookDelivery::~WebhookDelivery() {
    store_.OnOutboxFilled({});
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    client_.Stop();
    wake_.notify_all();
    thread_.join();
}

std::int64_t WebhookDelivery::RetryAt(std::int64_t now, std::int64_t attempts,
                                      std::chrono::milliseconds first_retry) {
    const std::int64_t longest = std::chrono::milliseconds(kLongestRetry).count();
    std::int64_t delay = std::max<std::int64_t>(first_retry.count(), 1);
    for (std::int64_t i = 1; i < attempts && delay < longest; ++i) {
        delay *= 2;
    }
    return now + std::min(delay, longest);
}

void WebhookDelivery::Wake() {
    {
        const std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void WebhookDelivery::Run() {
    while (true) {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        try {
            if (DeliverDue()) {
                continue;
            }
        } catch (const std::exception& e) {
            Log(std::string("webhook deliveries wait: ") + e.what());
        }
        WaitForWork();
    }
}

bool WebhookDelivery::DeliverDue() {
    const std::int64_t now = Now();
    const std::int64_t lease = now + schedule_.timeout.count() + 1000;
    std::vector<OutboxEvent> events = store_.ClaimDue(now, lease, kBatch);
    if (events.empty()) {
        return false;
    }
    std::vector<WebhookPost> posts = Posts(events);
    client_.PostAll(posts);
    std::vector<OutboxSettlement> settlements;
    for (std::size_t i = 0; i < events.size(); ++i) {
        settlements.push_back(Settlement(events[i], posts[i]));
    }
    store_.Settle(settlements);
    return true;
}

std::vector<WebhookPost> WebhookDelivery::Posts(std::vector<OutboxEvent>& events) {
    std::map<std::int64_t, Webhook> webhooks;
    for (Webhook& webhook : store_.Webhooks()) {
        webhooks.emplace(webhook.id, std::move(webhook));
    }
    std::erase_if(events, [&](const OutboxEvent& e) { return !webhooks.contains(e.webhook_id); });
    std::map<std::int64_t, std::string> secrets;
    std::vector<WebhookPost> posts;
    for (const OutboxEvent& event : events) {
        const Webhook& webhook = webhooks.at(event.webhook_id);
        WebhookPost post;
        try {
            post.target = WebhookTarget::Of(webhook.url);
            auto secret = secrets.find(webhook.id);
            if (secret == secrets.end()) {
                secret = secrets.emplace(webhook.id, secrets_.Open(webhook.sealed_secret)).first;
            }
            post.headers = {
                {WebhookSignature::kHeader, WebhookSignature::Of(secret->second, event.body)},
                {"X-Kvo-Event", event.event},
                {"X-Kvo-Delivery", event.delivery_id}};
            post.body = event.body;
        } catch (const std::exception& e) {
            post.error = e.what();  // not posted
        }
        posts.push_back(std::move(post));
    }
    return posts;
}

OutboxSettlement WebhookDelivery::Settlement(const OutboxEvent& event,
                                             const WebhookPost& post) const {
    OutboxSettlement settlement{event.id, OutboxSettlement::State::kDelivered, event.attempts + 1,
                                0, post.error};
    if (post.error.empty() && (post.status < 200 || post.status > 299)) {
        settlement.error = "answered HTTP " + std::to_string(post.status);
    }
    if (settlement.error.empty()) {
        settlement.next_attempt = Now();  // when it was settled, for prune
        return settlement;
    }
    const bool last = settlement.attempts >= static_cast<std::int64_t>(schedule_.attempts);
    settlement.state = last ? OutboxSettlement::State::kFailed : OutboxSettlement::State::kRetry;
    settlement.next_attempt =
        last ? Now() : RetryAt(Now(), settlement.attempts, schedule_.first_retry);
    if (last) {
        Log("webhook " + std::to_string(event.webhook_id) + ": gave up delivery " +
            event.delivery_id + " after " + std::to_string(settlement.attempts) +
            " attempts: " + settlement.error);
    }
    return settlement;
}

void WebhookDelivery::WaitForWork() {
    std::optional<std::int64_t> next;
    try {
        const OutboxPending pending = store_.Pending();
        pending_ = pending.count;
        next = pending.next_due;
    } catch (const std::exception& e) {
        Log(std::string("webhook deliveries wait: ") + e.what());
    }
    const auto look_again = std::chrono::system_clock::now() + kLookAgain;
    const auto until =
        next ? std::min(look_again,
                        std::chrono::system_clock::time_point(std::chrono::milliseconds(*next)))
             : look_again;
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [this] { return woken_ || stopping_; });
    woken_ = false;
}

}  // namespace kvo::service
