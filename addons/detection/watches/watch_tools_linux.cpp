/*
 * Counts forks in the child through a pthread_atfork handler, joins netlink groups by binding, and
 * empties descriptors, discarding the bytes so that callers learn only that something came.
 */
#include "watches/watch_tools.h"

#include <linux/netlink.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace kvo::detection {

namespace {

std::atomic<std::uint64_t> fork_generation = 0;

}  // namespace

std::uint64_t ForkGeneration() {
    // Registered once, by the first call, so earlier forks are not counted; after one fork from 0
    // the child reads 1 and the parent still 0.
    static const bool counting = [] {
        return pthread_atfork(nullptr, nullptr, [] { ++fork_generation; }) == 0;
    }();
    (void)counting;
    return fork_generation;
}

platform::UniqueFd OpenNetlinkListener(int protocol, unsigned groups) {
    platform::UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (fd.Valid() &&
        bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fd.Reset();
    }
    return fd;
}

Drained Drain(int fd) {
    Drained drained;
    std::array<char, 8192> buffer{};
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        // ENOBUFS reports an overrun netlink queue, not a dead socket, so reading goes on.
        if (got > 0 || (got < 0 && errno == ENOBUFS)) {
            drained.news = true;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return drained;
        } else if (got == 0 || errno != EINTR) {
            // End of file or a lasting error; EINTR matches no branch and the read is retried.
            // News already found stays set.
            drained.broken = true;
            return drained;
        }
    }
}

}  // namespace kvo::detection
