#include "postgres_pool.h"

namespace kvo::service {

PostgresPool::PostgresPool(std::string conninfo, std::size_t size,
                           PostgresConnection::Deadline deadline)
    : conninfo_(std::move(conninfo)), size_(size == 0 ? 1 : size), deadline_(deadline) {}

PostgresPool::Lease::Lease(PostgresPool& pool) : pool_(pool), connection_(pool.Take()) {}

PostgresPool::Lease::~Lease() {
    pool_.Give(std::move(connection_));
}

std::unique_ptr<PostgresConnection> PostgresPool::Take() {
    {
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
        ++open_;
    }
    try {
        return std::make_unique<PostgresConnection>(conninfo_, deadline_);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        --open_;
        returned_.notify_one();
        throw;
    }
}

void PostgresPool::Give(std::unique_ptr<PostgresConnection> connection) {
    const bool reusable = connection->Reusable();
    if (!reusable) {
        connection.reset();  // closed outside the lock
    }
    const std::lock_guard lock(mutex_);
    if (reusable) {
        idle_.push_back(std::move(connection));
    } else {
        --open_;
    }
    returned_.notify_one();
}

}  // namespace kvo::service
