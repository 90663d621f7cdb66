// Threads of their own for work that may wait (the database, the fleet's queries, evaluations),
// so the event loops never do. A job is taken only while the queue has room; a full queue says
// so at once, and the caller answers 503 instead of making anyone wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metrics/service_metrics.h"

namespace kvo::service {

class WorkQueue {
  public:
    // `capacity` jobs may wait while all `threads` are busy.
    WorkQueue(std::string name, std::size_t threads, std::size_t capacity);
    // Drops the jobs still waiting, lets the running ones end and joins the threads.
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // False, and the job not taken, when the queue is full.
    bool TryPost(std::function<void()> job);
    const std::string& name() const { return name_; }
    // What a refusal for a full queue says.
    std::string FullMessage() const { return "busy: the " + name_ + " queue is full"; }

  private:
    void Work();

    const std::string name_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    ServiceMetrics::Watch depth_;
    std::vector<std::thread> threads_;  // last, so they start after everything they use
};

}  // namespace kvo::service
