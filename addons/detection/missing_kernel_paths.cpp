#include "missing_kernel_paths.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace kvo::detection {

namespace {

constexpr unsigned kKernelEvents = 1;  // the multicast group the kernel sends uevents to

// A child shares the parent's socket; were both to read it, each would miss what the other
// read. The child opens its own.
bool forked = false;

// The kernel sends uevents only to network namespaces of the initial user namespace, whose
// identity map covers every id.
bool InInitialUserNamespace() {
    std::array<char, 256> map{};
    int fd = open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ssize_t got = read(fd, map.data(), map.size() - 1);
    close(fd);
    unsigned long long inside = 1;
    unsigned long long outside = 1;
    unsigned long long count = 0;
    return got > 0 && std::sscanf(map.data(), "%llu %llu %llu", &inside, &outside, &count) == 3 &&
           inside == 0 && outside == 0 && count == 4294967295ULL;
}

int OpenAnnouncements() {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelEvents;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool IsKernelPath(std::string_view path) {
    return path.starts_with("/sys/") || path.starts_with("/proc/");
}

}  // namespace

MissingKernelPaths& MissingKernelPaths::Instance() {
    static MissingKernelPaths* memo = [] {
        pthread_atfork(nullptr, nullptr, [] { forked = true; });
        return new MissingKernelPaths();
    }();
    return *memo;
}

void MissingKernelPaths::ResetForTesting() {
    MissingKernelPaths& memo = Instance();
    std::lock_guard lock(memo.mutex_);
    memo.Close();
    memo.unheard_ = false;
}

MissingKernelPaths::~MissingKernelPaths() {
    Close();
}

void MissingKernelPaths::Close() {
    if (socket_ >= 0) {
        close(socket_);
    }
    socket_ = -1;
    missing_.clear();
}

void MissingKernelPaths::Refresh() {
    std::lock_guard lock(mutex_);
    if (forked) {
        forked = false;
        Close();
    }
    if (Listening() && Announced()) {
        missing_.clear();
    }
}

bool MissingKernelPaths::Has(std::string_view path) {
    std::lock_guard lock(mutex_);
    return socket_ >= 0 && missing_.contains(std::string(path));
}

void MissingKernelPaths::Add(std::string_view path) {
    std::lock_guard lock(mutex_);
    if (socket_ >= 0 && IsKernelPath(path)) {
        missing_.emplace(path);
    }
}

// Opened before the first path is kept, so no announcement after it is missed.
bool MissingKernelPaths::Listening() {
    if (socket_ < 0 && !unheard_) {
        unheard_ = !InInitialUserNamespace();
        socket_ = unheard_ ? -1 : OpenAnnouncements();
    }
    return socket_ >= 0;
}

bool MissingKernelPaths::Announced() {
    bool announced = false;
    std::array<char, 8192> message{};
    for (;;) {
        ssize_t got = recv(socket_, message.data(), message.size(), MSG_DONTWAIT);
        if (got > 0) {
            announced = true;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // ENOBUFS: announcements were lost, so anything may have changed.
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            announced = true;
            if (errno != ENOBUFS) {
                Close();
            }
        }
        return announced;
    }
}

}  // namespace kvo::detection
