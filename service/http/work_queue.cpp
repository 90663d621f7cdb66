#include "work_queue.h"

#include <cstdio>
#include <exception>

namespace kvo::service {

WorkQueue::WorkQueue(std::string name, std::size_t threads, std::size_t capacity)
    : name_(std::move(name)),
      capacity_(capacity),
      depth_(ServiceMetrics::Instance().WatchGauge(
          "kvo_queue_depth", "Jobs waiting for a thread of an executor, by executor.",
          "queue=\"" + name_ + "\"", [this] {
              const std::lock_guard lock(mutex_);
              return static_cast<double>(jobs_.size());
          })) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        threads_.emplace_back([this] { Work(); });
    }
}

WorkQueue::~WorkQueue() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

bool WorkQueue::TryPost(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() + running_ >= threads_.size() + capacity_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void WorkQueue::Work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            // Jobs answer their own failures; one that escapes must not end the thread.
            std::fprintf(stderr, "kvo-service: %s job failed: %s\n", name_.c_str(), e.what());
        }
        job = nullptr;  // what it holds goes before the next wait
        lock.lock();
        --running_;
    }
}

}  // namespace kvo::service
