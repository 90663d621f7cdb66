// What the detection plug-in's watches (AddressWatch, MountWatch, MissingPaths) share: knowing
// when their descriptors came from a parent process, opening a netlink listener, and reading
// the news that waits on a descriptor.
#pragma once

#include <cstdint>

#include "base/unique_fd.h"

namespace kvo::detection {

// How many times this process began as the child of a fork. A child shares its parent's
// descriptors, and whichever reads one first takes the news from the other: a watch opens its
// own again when this has moved since it opened them.
std::uint64_t ForkGeneration();

// A non-blocking netlink socket that hears the given multicast groups; none when none can be had.
platform::UniqueFd OpenNetlinkListener(int protocol, unsigned groups);

struct Drained {
    bool news = false;    // something came, or some was lost (then anything may have changed)
    bool broken = false;  // the descriptor failed for good
};

// Reads everything waiting on a non-blocking descriptor.
Drained Drain(int fd);

}  // namespace kvo::detection
