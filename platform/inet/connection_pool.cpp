/*
 * Keeps a short list of idle connections per thread, oldest first because Give appends at the
 * back. Take moves a connection out, so its user owns it alone until it is given back.
 */
#include "inet/connection_pool.h"

#include <algorithm>

namespace platform::inet {

ConnectionPool& ConnectionPool::ThisThread() {
    thread_local ConnectionPool pool;
    return pool;
}

void ConnectionPool::ResetForTesting() {
    ThisThread().kept_.clear();
}

std::unique_ptr<HttpConnection> ConnectionPool::Take(const std::string& host, std::uint16_t port) {
    const Clock::time_point now = Clock::now();
    std::unique_ptr<HttpConnection> found;
    // Newest first; whatever is too old or no longer quiet is closed on the way.
    while (!kept_.empty() && found == nullptr) {
        auto match = std::find_if(kept_.rbegin(), kept_.rend(), [&](const Kept& kept) {
            return kept.host == host && kept.port == port;
        });
        if (match == kept_.rend()) {
            break;
        }
        Kept kept = std::move(*match);
        // A reverse iterator's base() lies one element further on, hence the next() to erase the
        // match itself.
        kept_.erase(std::next(match).base());
        // A connection that fails this test is destroyed with `kept` at the end of the pass.
        if (now - kept.since <= kMostIdle && kept.connection->IsQuiet()) {
            found = std::move(kept.connection);
        }
    }
    return found;
}

void ConnectionPool::Give(const std::string& host, std::uint16_t port,
                          std::unique_ptr<HttpConnection> connection) {
    // When full, the front entry, idle longest, makes room.
    if (kept_.size() == kMostKept) {
        kept_.erase(kept_.begin());
    }
    kept_.push_back({host, port, Clock::now(), std::move(connection)});
}

}  // namespace platform::inet
