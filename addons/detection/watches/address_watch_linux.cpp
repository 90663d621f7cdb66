#include "watches/address_watch.h"

#include <linux/rtnetlink.h>
#include <unistd.h>

#include "watches/watch_tools.h"

namespace kvo::detection {

AddressWatch& AddressWatch::Instance() {
    static AddressWatch* watch = new AddressWatch();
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
    if (socket_ >= 0 && generation_ != ForkGeneration()) {
        Close();
    }
    if (socket_ < 0) {
        // Opened before the look-up, so a change during it is heard next time.
        generation_ = ForkGeneration();
        socket_ = OpenNetlinkListener(NETLINK_ROUTE,
                                      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
        return true;
    }
    const Drained drained = Drain(socket_);
    if (drained.broken) {
        Close();
    }
    return drained.news || drained.broken;
}

}  // namespace kvo::detection
