// The connections of one PostgresStorage: at most `size` (the service's worker count), opened
// when first needed and kept open. A caller waits while all are in use. A connection that a
// failed call left unusable is closed instead of going back, and so is an idle one the server
// ended meanwhile (a restart), and the next caller opens a new one. A connection that cannot be
// opened is StorageUnavailable: the database is away for now.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "postgres_connection.h"

namespace kvo::service {

class PostgresPool {
  public:
    PostgresPool(std::string conninfo, std::size_t size,
                 PostgresConnection::Deadline deadline = {});

    // One connection for as long as the lease lives.
    class Lease {
      public:
        explicit Lease(PostgresPool& pool);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        PostgresConnection& operator*() { return *connection_; }
        PostgresConnection* operator->() { return connection_.get(); }

      private:
        PostgresPool& pool_;
        std::unique_ptr<PostgresConnection> connection_;
    };

  private:
    std::unique_ptr<PostgresConnection> Take();
    // An idle connection, or null with a place held for a new one; waits while all are in use.
    std::unique_ptr<PostgresConnection> TakeIdle();
    void Give(std::unique_ptr<PostgresConnection> connection);

    const std::string conninfo_;
    const std::size_t size_;
    const PostgresConnection::Deadline deadline_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<PostgresConnection>> idle_;
    std::size_t open_ = 0;
};

}  // namespace kvo::service
