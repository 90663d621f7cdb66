// What the storage keeps for webhooks: the subscriptions and the outbox of events waiting to be
// delivered. A report's events are written into the outbox in the transaction that stores the
// report, so an event exists exactly when its report does and survives any restart;
// WebhookDelivery takes them out from there. Both backends implement it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvo::service {

struct Webhook {
    std::int64_t id = 0;
    std::string url;
    std::string events;         // the subscribed event names, comma-separated
    std::string test_id;        // test-outcome events of this test only; empty for every test
    std::string sealed_secret;  // the signing secret as WebhookSecrets seals it
    std::string created;        // UTC
};

// A webhook with the state of its outbox.
struct WebhookState {
    Webhook webhook;
    std::int64_t pending = 0;
    std::int64_t failed = 0;
    std::int64_t delivered = 0;
    std::string last_error;  // of the newest event that failed an attempt; empty when none did
    // The newest event delivered or given up: when (Unix milliseconds) and which of the two;
    // empty when none was.
    std::int64_t last_settled = 0;
    std::string last_settled_state;
};

// One event taken from the outbox for an attempt.
struct OutboxEvent {
    std::int64_t id = 0;
    std::int64_t webhook_id = 0;
    std::string delivery_id;
    std::string event;
    std::string body;
    std::int64_t attempts = 0;  // made before this one
};

// How an event's attempt ended: delivered, to be tried again at `next_attempt` (Unix
// milliseconds), or given up; a delivered or given-up event's `next_attempt` is when that was,
// which prune goes by.
struct OutboxSettlement {
    enum class State { kDelivered, kRetry, kFailed };
    std::int64_t event_id = 0;
    State state = State::kDelivered;
    std::int64_t attempts = 0;  // made so far, this one included
    std::int64_t next_attempt = 0;
    std::string error;
};

// The state as the outbox keeps it: "delivered", "pending" (tried again) or "failed".
inline const char* OutboxStateWord(OutboxSettlement::State state) {
    return state == OutboxSettlement::State::kDelivered ? "delivered"
           : state == OutboxSettlement::State::kRetry   ? "pending"
                                                        : "failed";
}

// The outbox's pending events: how many, and when the next falls due (Unix milliseconds; none
// when nothing waits).
struct OutboxPending {
    std::int64_t count = 0;
    std::optional<std::int64_t> next_due;
};

class WebhookStore {
  public:
    virtual ~WebhookStore() = default;

    // Returns the new webhook's id.
    virtual std::int64_t AddWebhook(const Webhook& webhook) = 0;
    // False when there was no such webhook. Its events that wait go with it.
    virtual bool RemoveWebhook(std::int64_t id) = 0;
    virtual std::vector<WebhookState> WebhookStates() = 0;
    virtual std::vector<Webhook> Webhooks() = 0;

    // Takes up to `limit` pending events due at `now` (Unix milliseconds) and holds them until
    // `lease_until`, so another instance leaves them alone while they are tried; one whose
    // attempt never ended (a killed process) is taken again after its lease.
    virtual std::vector<OutboxEvent> ClaimDue(std::int64_t now, std::int64_t lease_until,
                                              std::size_t limit) = 0;
    // In one transaction.
    virtual void Settle(const std::vector<OutboxSettlement>& settlements) = 0;
    // How many events wait and when the next of them falls due.
    virtual OutboxPending Pending() = 0;
    // Called, from the writing thread, after a commit that put events into the outbox.
    virtual void OnOutboxFilled(std::function<void()> filled) = 0;
};

}  // namespace kvo::service
