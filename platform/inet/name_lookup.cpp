/*
 * Turns a host and port into endpoints. An address literal is answered on the spot. Any other name
 * goes to a detached thread, which shares a mutex-guarded `Lookup` with the caller waiting on its
 * condition variable. A caller that gives up just drops its share.
 */
#include "inet/name_lookup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/winerror.h"

namespace platform::inet {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Shared by the waiting caller and the resolving thread, whichever ends last frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    bool resolved = false;
    std::vector<tcp::endpoint> endpoints;
};

void Resolve(const std::shared_ptr<Lookup>& lookup, const std::string& host, std::uint16_t port) {
    asio::io_context io(1);
    tcp::resolver resolver(io);
    boost::system::error_code error;
    // Without "address configured": a machine with loopback only still finds "localhost".
    const auto results =
        resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    // Taken only after the blocking resolve: held earlier, it would keep the caller from waking at
    // its deadline.
    std::lock_guard lock(lookup->mutex);
    lookup->resolved = !error && !results.empty();
    for (const auto& entry : results) {
        lookup->endpoints.push_back(entry.endpoint());
    }
    lookup->finished = true;
    lookup->finished_signal.notify_one();
}

}  // namespace

LONG LookUp(const std::string& host, std::uint16_t port,
            std::chrono::steady_clock::time_point give_up, std::vector<tcp::endpoint>& endpoints) {
    boost::system::error_code not_address;
    const asio::ip::address address = asio::ip::make_address(host, not_address);
    if (!not_address) {
        endpoints.assign(1, tcp::endpoint(address, port));
        return 0;
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        // The thread gets its own copies of the pointer and the host, since it may outlive this
        // call and the caller's string.
        std::thread(Resolve, lookup, host, port).detach();
    } catch (const std::system_error&) {
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a resolver that finished before the wait began, as well as spurious
    // wakeups. `endpoints` stays untouched on failure.
    if (!lookup->finished_signal.wait_until(lock, give_up, [&] { return lookup->finished; })) {
        return ERROR_INTERNET_TIMEOUT;
    }
    if (!lookup->resolved) {
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    }
    endpoints = std::move(lookup->endpoints);
    return 0;
}

}  // namespace platform::inet
