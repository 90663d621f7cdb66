#include "postgres_pool.h"

#include "storage.h"

namespace kvo::service {

PostgresPool::PostgresPool(std::string conninfo, std::size_t size,
                           PostgresConnection::Deadline deadline)
    : conninfo_(std::move(conninfo)), size_(size == 0 ? 1 : size), deadline_(deadline) {}

PostgresPool::Lease::Lease(PostgresPool& pool) : pool_(pool), connection_(pool.Take()) {}

PostgresPool::Lease::~Lease() {
    pool_.Give(std::move(connection_));
}

std::unique_ptr<PostgresConnection> PostgresPool::Take() {
    while (std::unique_ptr<PostgresConnection> idle = TakeIdle()) {
        if (idle->StillOpen()) {
            return idle;
        }
        Give(std::move(idle));  // closes it: the server ended it while it waited
    }
    try {
        return std::make_unique<PostgresConnection>(conninfo_, deadline_);
    } catch (const std::exception& e) {
        {
            const std::lock_guard lock(mutex_);
            --open_;
            returned_.notify_one();
        }
        // The server took this address before (the service started on it): one that is away,
        // restarting or refusing now may take it again later.
        throw StorageUnavailable(e.what());
    }
}

std::unique_ptr<PostgresConnection> PostgresPool::TakeIdle() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
    if (idle_.empty()) {
        ++open_;  // the caller opens a new one in this place
        return nullptr;
    }
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return connection;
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
