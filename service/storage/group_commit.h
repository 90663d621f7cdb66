// Reports that arrive together share one transaction: AddReport queues the report and waits,
// and one writer thread takes every report waiting, hands them to the backend's batch writer
// (one transaction, so one fsync) and then wakes their callers with their ids. A caller thus
// returns only once its report is durable, and throughput grows with the number of callers
// instead of being bound to the disk's fsync rate.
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

#include "storage.h"

namespace kvo::service {

class GroupCommit {
  public:
    // The id a report got, or why that one report could not be stored.
    using Outcome = std::variant<std::int64_t, std::exception_ptr>;
    // Stores the reports in one transaction and returns an outcome for each, in order. Throws
    // when the transaction as a whole failed; then no report of the batch counts as stored.
    using BatchWriter = std::function<std::vector<Outcome>(const std::vector<const Report*>&)>;

    explicit GroupCommit(BatchWriter write);
    // Stores what is still waiting, then stops the writer thread.
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // Returns the report's id once its transaction committed; throws when it was not stored.
    std::int64_t Add(const Report& report);
    // How many transactions the writer committed so far.
    std::uint64_t Commits() const;
    // Returns once `count` reports wait for the writer's next batch: how a test knows its
    // callers are queued while the writer is busy.
    void WaitUntilWaiting(std::size_t count) const;

  private:
    struct Waiting {
        const Report* report;
        std::promise<std::int64_t> done;
    };

    void WriteLoop();
    void WriteBatch(std::vector<Waiting*>& batch);

    BatchWriter write_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable queued_;
    std::vector<Waiting*> waiting_;
    std::uint64_t commits_ = 0;
    bool stopping_ = false;
    std::thread writer_;  // last, so it starts after everything it uses
};

}  // namespace kvo::service
