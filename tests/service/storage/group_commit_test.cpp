// GroupCommit on its own: the reports that wait while a batch is being written go together in
// the next one, each caller gets its own outcome, and a failed batch fails all its callers.
#include "group_commit.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kvo::service {
namespace {

TEST(GroupCommitTest, ReportsWaitingDuringABatchShareTheNext) {
    std::mutex mutex;
    std::condition_variable changed;
    bool first_started = false, release_first = false;
    std::vector<size_t> batch_sizes;
    std::int64_t next_id = 1;
    GroupCommit commit([&](const std::vector<const Report*>& reports) {
        std::unique_lock lock(mutex);
        batch_sizes.push_back(reports.size());
        if (batch_sizes.size() == 1) {
            first_started = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release_first; });
        }
        std::vector<GroupCommit::Outcome> outcomes;
        for (const Report* report : reports) {
            if (report->session_id == "refused") {
                outcomes.emplace_back(std::make_exception_ptr(std::runtime_error("refused")));
            } else {
                outcomes.emplace_back(next_id++);
            }
        }
        return outcomes;
    });

    Report first;
    std::thread first_caller([&] { EXPECT_EQ(commit.Add(first), 1); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return first_started; });
    }
    // The writer is busy with the first report; these nine queue behind it.
    constexpr int kWaiting = 9;
    std::vector<Report> reports(kWaiting);
    reports[4].session_id = "refused";
    std::vector<std::thread> callers;
    std::vector<std::int64_t> ids(kWaiting, 0);
    std::vector<bool> failed(kWaiting, false);
    for (int i = 0; i < kWaiting; ++i) {
        callers.emplace_back([&, i] {
            try {
                ids[i] = commit.Add(reports[i]);
            } catch (const std::runtime_error&) {
                failed[i] = true;
            }
        });
    }
    // Every caller is queued while the writer holds the first batch.
    commit.WaitUntilWaiting(kWaiting);
    {
        const std::lock_guard lock(mutex);
        release_first = true;
    }
    changed.notify_all();
    first_caller.join();
    for (auto& caller : callers) {
        caller.join();
    }

    EXPECT_EQ(batch_sizes, (std::vector<size_t>{1, kWaiting}));
    EXPECT_EQ(commit.Commits(), 2u);
    for (int i = 0; i < kWaiting; ++i) {
        EXPECT_EQ(failed[i], i == 4) << i;
        if (i != 4) {
            EXPECT_GE(ids[i], 2) << i;
        }
    }
}

TEST(GroupCommitTest, AFailedTransactionFailsEveryReportInIt) {
    GroupCommit commit([](const std::vector<const Report*>&) -> std::vector<GroupCommit::Outcome> {
        throw std::runtime_error("disk full");
    });
    Report report;
    EXPECT_THROW(commit.Add(report), std::runtime_error);
    EXPECT_EQ(commit.Commits(), 0u);
}

}  // namespace
}  // namespace kvo::service
