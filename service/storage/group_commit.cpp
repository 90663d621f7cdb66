#include "group_commit.h"

namespace kvo::service {

GroupCommit::GroupCommit(BatchWriter write)
    : write_(std::move(write)), writer_([this] { WriteLoop(); }) {}

GroupCommit::~GroupCommit() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

std::int64_t GroupCommit::Add(const Report& report) {
    Waiting waiting{&report, {}};
    auto done = waiting.done.get_future();
    {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(&waiting);
    }
    wake_.notify_one();
    queued_.notify_all();
    return done.get();
}

std::uint64_t GroupCommit::Commits() const {
    const std::lock_guard lock(mutex_);
    return commits_;
}

void GroupCommit::WaitUntilWaiting(std::size_t count) const {
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [&] { return waiting_.size() >= count; });
}

void GroupCommit::WriteLoop() {
    std::vector<Waiting*> batch;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;  // stopping, and nothing left to store
            }
            batch.swap(waiting_);
        }
        WriteBatch(batch);
        batch.clear();
    }
}

void GroupCommit::WriteBatch(std::vector<Waiting*>& batch) {
    std::vector<const Report*> reports;
    reports.reserve(batch.size());
    for (const Waiting* waiting : batch) {
        reports.push_back(waiting->report);
    }
    std::vector<Outcome> outcomes;
    try {
        outcomes = write_(reports);
    } catch (...) {
        for (Waiting* waiting : batch) {
            waiting->done.set_exception(std::current_exception());
        }
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        ++commits_;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        if (const auto* id = std::get_if<std::int64_t>(&outcomes[i])) {
            batch[i]->done.set_value(*id);
        } else {
            batch[i]->done.set_exception(std::get<std::exception_ptr>(outcomes[i]));
        }
    }
}

}  // namespace kvo::service
