#include "webhook_listing.h"

#include <chrono>

#include "utc_time.h"

namespace kvo::service {

std::vector<WebhookListing::Entry> WebhookListing::Read(WebhookStore& store) {
    std::vector<Entry> entries;
    for (const WebhookState& state : store.WebhookStates()) {
        const Webhook& w = state.webhook;
        const bool settled = !state.last_settled_state.empty();
        entries.push_back(
            {.id = w.id,
             .url = w.url,
             .events = w.events,
             .test_id = w.test_id,
             .pending = state.pending,
             .failed = state.failed,
             .delivered = state.delivered,
             .last_delivery = settled ? UtcTimeText(std::chrono::system_clock::time_point(
                                            std::chrono::milliseconds(state.last_settled)))
                                      : "",
             .last_delivery_status = state.last_settled_state,
             .last_error = state.last_error});
    }
    return entries;
}

}  // namespace kvo::service
