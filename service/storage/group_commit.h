// Reports that arrive together share one transaction: Add queues the report, and one writer
// thread takes every report waiting, hands them to the backend's batch writer (one transaction,
// so one fsync) and then tells each its outcome. No thread waits for the disk but the writer, so
// a batch holds every report that arrived meanwhile, and throughput grows with the number of
// clients instead of being bound to the disk's fsync rate. At most kMostWaiting reports wait;
// one more is refused with StorageUnavailable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "metrics/service_metrics.h"
#include "storage.h"

namespace kvo::service {

class GroupCommit {
  public:
    // The id a report got, or why that one report could not be stored.
    using Outcome = StoreOutcome;
    static constexpr std::size_t kMostWaiting = 16384;
    // Stores the reports in one transaction and returns an outcome for each, in order. Throws
    // when the transaction as a whole failed; then no report of the batch counts as stored.
    using BatchWriter = std::function<std::vector<Outcome>(const std::vector<const Report*>&)>;

    explicit GroupCommit(BatchWriter write);
    // Stores what is still waiting, then stops the writer thread.
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // Calls `stored` from the writer thread once the report's transaction committed, or at once
    // when too many wait.
    void Add(Report report, ReportStored stored);
    // Returns the report's id once its transaction committed; throws when it was not stored.
    std::int64_t Add(const Report& report);
    // How many transactions the writer committed so far.
    std::uint64_t Commits() const;
    // Returns once `count` reports wait for the writer's next batch: how a test knows its
    // callers are queued while the writer is busy.
    void WaitUntilWaiting(std::size_t count) const;

  private:
    struct Waiting {
        Report report;
        ReportStored stored;
    };

    void WriteLoop();
    void WriteBatch(std::vector<Waiting>& batch);

    BatchWriter write_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable queued_;
    std::vector<Waiting> waiting_;
    std::uint64_t commits_ = 0;
    bool stopping_ = false;
    ServiceMetrics::Watch waiting_gauge_;
    std::thread writer_;  // last, so it starts after everything it uses
};

}  // namespace kvo::service
