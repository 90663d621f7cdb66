#include "watches/address_watch.h"

#include <linux/rtnetlink.h>

#include "watches/watch_tools.h"

namespace kvo::detection {

AddressWatch& AddressWatch::Instance() {
    static AddressWatch* watch = new AddressWatch();
    return *watch;
}

void AddressWatch::ResetForTesting() {
    Instance().Reset();
}

std::string AddressWatch::Address(const std::function<std::string()>& look_up) {
    std::lock_guard lock(mutex());
    if (Changed()) {
        address_ = look_up();
    }
    return address_;
}

platform::UniqueFd AddressWatch::Open() {
    return OpenNetlinkListener(NETLINK_ROUTE,
                               RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR);
}

Drained AddressWatch::Hear(int descriptor) {
    return Drain(descriptor);
}

void AddressWatch::Forget() {
    address_.clear();
}

}  // namespace kvo::detection
