// The webhooks as operators see them, read in one place for `webhook list` and for
// GET /api/v1/webhooks: each subscription with its outbox's counts and its last delivery, never
// its signing secret.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "webhook_store.h"

namespace kvo::service {

class WebhookListing {
  public:
    struct Entry {
        std::int64_t id = 0;
        std::string url;
        std::string events;
        std::string test_id;
        std::int64_t pending = 0;
        std::int64_t failed = 0;
        std::int64_t delivered = 0;
        std::string last_delivery;         // UTC, when the newest settled event was settled
        std::string last_delivery_status;  // "delivered" or "failed"; empty when none settled
        std::string last_error;
    };

    static std::vector<Entry> Read(WebhookStore& store);
};

}  // namespace kvo::service
