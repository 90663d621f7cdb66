/*
 * Callers and the single writer thread meet at waiting_, guarded by mutex_. Add appends a report
 * with its callback and wakes the writer; WriteLoop swaps the whole queue out and passes it to
 * WriteBatch, which runs the backend without the lock, so new reports queue up meanwhile. Accepted
 * reports get their callbacks on the writer thread, and a slow callback therefore delays the next
 * batch.
 */
#include "group_commit.h"

#include <chrono>
#include <future>

namespace kvo::service {

GroupCommit::GroupCommit(BatchWriter write)
    : write_(std::move(write)),
      waiting_gauge_(ServiceMetrics::Instance().WatchGauge(
          "kvo_queue_depth", "Jobs waiting for a thread of an executor, by executor.",
          "queue=\"group commit\"",
          [this] {
              const std::lock_guard lock(mutex_);
              return static_cast<double>(waiting_.size());
          })),
      writer_([this] { WriteLoop(); }) {}

// The flag is set under the mutex, so the writer cannot miss it between testing its condition and
// going to sleep. The join returns once WriteLoop has emptied the queue.
GroupCommit::~GroupCommit() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void GroupCommit::Add(Report report, ReportStored stored) {
    {
        // Reports already swapped out into a batch do not count here, so more than kMostWaiting
        // can be unanswered at once.
        std::unique_lock lock(mutex_);
        if (waiting_.size() < kMostWaiting) {
            waiting_.push_back({std::move(report), std::move(stored)});
            lock.unlock();
            wake_.notify_one();
            queued_.notify_all();
            return;
        }
    }
    // The refusal runs on the calling thread with the mutex already released, so the callback may
    // use this object again.
    stored(std::make_exception_ptr(StorageUnavailable("more than " + std::to_string(kMostWaiting) +
                                                      " reports wait to be stored")));
}

// The callback refers to `done` on this stack, which stays in place because get() blocks until an
// outcome is set. Calling this from a `stored` callback on the writer thread would leave the
// writer waiting for itself.
std::int64_t GroupCommit::Add(const Report& report) {
    std::promise<std::int64_t> done;
    auto id = done.get_future();
    Add(report, [&done](StoreOutcome outcome) {
        if (const auto* stored = std::get_if<std::int64_t>(&outcome)) {
            done.set_value(*stored);
        } else {
            done.set_exception(std::get<std::exception_ptr>(outcome));
        }
    });
    return id.get();
}

std::uint64_t GroupCommit::Commits() const {
    const std::lock_guard lock(mutex_);
    return commits_;
}

// Counts only the queue, not the batch being written; a count above kMostWaiting is never reached.
void GroupCommit::WaitUntilWaiting(std::size_t count) const {
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [&] { return waiting_.size() >= count; });
}

void GroupCommit::WriteLoop() {
    std::vector<Waiting> batch;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            // Tested instead of stopping_, so reports queued before the stop are still written.
            if (waiting_.empty()) {
                return;  // stopping, and nothing left to store
            }
            // The queue receives the emptied vector of the last round, along with its capacity.
            batch.swap(waiting_);
        }
        WriteBatch(batch);
        batch.clear();
    }
}

void GroupCommit::WriteBatch(std::vector<Waiting>& batch) {
    std::vector<const Report*> reports;
    reports.reserve(batch.size());
    for (const Waiting& waiting : batch) {
        // These pointers stay valid because the batch is not resized until every callback has run.
        reports.push_back(&waiting.report);
    }
    std::vector<Outcome> outcomes;
    const auto started = std::chrono::steady_clock::now();
    try {
        outcomes = write_(reports);
        ServiceMetrics::Instance().CountBatch(batch.size(),
                                              std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - started));
    } catch (...) {
        // A failed transaction gives every report the same exception, and the loop goes on with
        // the next batch.
        for (Waiting& waiting : batch) {
            waiting.stored(std::current_exception());
        }
        return;
    }
    {
        // Counted before the callbacks, so a caller that has its id also finds its commit in
        // Commits().
        const std::lock_guard lock(mutex_);
        ++commits_;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        // Relies on the backend returning one outcome per report, in the order given.
        batch[i].stored(std::move(outcomes[i]));
    }
}

}  // namespace kvo::service
