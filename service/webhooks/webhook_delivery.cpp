#include "webhook_delivery.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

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
            if (DeliverOne()) {
                continue;
            }
        } catch (const std::exception& e) {
            Log(std::string("webhook deliveries wait: ") + e.what());
        }
        WaitForWork();
    }
}

bool WebhookDelivery::DeliverOne() {
    const std::int64_t now = Now();
    const std::int64_t lease = now + schedule_.timeout.count() + 1000;
    const std::vector<OutboxEvent> due = store_.ClaimDue(now, lease, 1);
    if (due.empty()) {
        return false;
    }
    Attempt(due.front());
    return true;
}

void WebhookDelivery::Attempt(const OutboxEvent& event) {
    OutboxSettlement settlement{OutboxSettlement::State::kDelivered, event.attempts + 1, 0, ""};
    try {
        const std::vector<Webhook> webhooks = store_.Webhooks();
        const auto webhook = std::find_if(webhooks.begin(), webhooks.end(), [&](const Webhook& w) {
            return w.id == event.webhook_id;
        });
        if (webhook == webhooks.end()) {
            return;  // removed meanwhile, with its events
        }
        const std::string secret = secrets_.Open(webhook->sealed_secret);
        const unsigned status =
            client_.Post(WebhookTarget::Of(webhook->url),
                         {{WebhookSignature::kHeader, WebhookSignature::Of(secret, event.body)},
                          {"X-Kvo-Event", event.event},
                          {"X-Kvo-Delivery", event.delivery_id}},
                         event.body);
        if (status < 200 || status > 299) {
            settlement.error = "answered HTTP " + std::to_string(status);
        }
    } catch (const std::exception& e) {
        settlement.error = e.what();
    }
    if (!settlement.error.empty()) {
        const bool last = settlement.attempts >= static_cast<std::int64_t>(schedule_.attempts);
        settlement.state =
            last ? OutboxSettlement::State::kFailed : OutboxSettlement::State::kRetry;
        settlement.next_attempt = RetryAt(Now(), settlement.attempts, schedule_.first_retry);
        if (last) {
            Log("webhook " + std::to_string(event.webhook_id) + ": gave up delivery " +
                event.delivery_id + " after " + std::to_string(settlement.attempts) +
                " attempts: " + settlement.error);
        }
    }
    store_.Settle(event.id, settlement);
}

void WebhookDelivery::WaitForWork() {
    std::optional<std::int64_t> next;
    try {
        next = store_.NextDue();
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
