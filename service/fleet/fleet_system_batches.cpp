/*
 * Collects consecutive rows of one machine into one entry and hands the entries on once the batch
 * is full and another machine begins, so rows must come grouped by computer id and Finish must
 * follow the last of them.
 */
#include "fleet_system_batches.h"

#include <algorithm>

namespace kvo::service {

// A batch of 0 counts as 1. `each` is kept by reference and must outlive this object.
FleetSystemBatches::FleetSystemBatches(std::size_t batch, const FleetStore::SystemBatch& each)
    : batch_(std::max<std::size_t>(batch, 1)), each_(each) {}

void FleetSystemBatches::Row(std::string computer_id, FleetRecord record) {
    if (machines_.empty() || machines_.back().computer_id != computer_id) {
        // A full batch waits for the next machine's first row, since its last machine may still be
        // receiving records.
        if (machines_.size() == batch_) {
            each_(machines_);
            machines_.clear();
        }
        machines_.push_back({std::move(computer_id), {}});
    }
    if (!record.value_id.empty()) {
        machines_.back().records.push_back(std::move(record));
    }
}

void FleetSystemBatches::Finish() {
    if (!machines_.empty()) {
        each_(machines_);
        machines_.clear();
    }
}

}  // namespace kvo::service
