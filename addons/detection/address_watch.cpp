#include "address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kvo::detection {

namespace {

// A child shares the parent's socket; were both to read it, each would miss what the other
// read. The child opens its own.
bool forked = false;

int OpenWatch() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AddressWatch& AddressWatch::Instance() {
    static AddressWatch* watch = [] {
        pthread_atfork(nullptr, nullptr, [] { forked = true; });
        return new AddressWatch();
    }();
    return *watch;
}

void AddressWatch::ResetForTesting() {
    AddressWatch& watch = Instance();
    std::lock_guard lock(watch.mutex_);
    watch.Close();
}

AddressWatch::~AddressWatch() {
    Close();
}

void AddressWatch::Close() {
    if (socket_ >= 0) {
        close(socket_);
    }
    socket_ = -1;
}

std::string AddressWatch::Address(const std::function<std::string()>& look_up) {
    std::lock_guard lock(mutex_);
    if (Changed()) {
        address_ = look_up();
    }
    return address_;
}

bool AddressWatch::Changed() {
    if (forked) {
        forked = false;
        Close();
    }
    if (socket_ < 0) {
        // Opened before the look-up, so a change during it is heard next time.
        socket_ = OpenWatch();
        return true;
    }
    bool changed = false;
    std::array<char, 8192> message{};
    for (;;) {
        ssize_t got = recv(socket_, message.data(), message.size(), MSG_DONTWAIT);
        if (got > 0) {
            changed = true;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // ENOBUFS: messages were lost, so anything may have changed.
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            changed = true;
            if (errno != ENOBUFS) {
                Close();
            }
        }
        break;
    }
    return changed;
}

}  // namespace kvo::detection
