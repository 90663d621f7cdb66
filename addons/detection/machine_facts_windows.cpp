#include "machine_facts.h"

#include <array>

#include "windows_sources.h"

namespace kvo::detection {

namespace {

constexpr std::array<windows::Source, 8> kSources = {
    windows::GatherCpu,     windows::GatherMemory, windows::GatherOs,      windows::GatherDisks,
    windows::GatherDisplay, windows::GatherSound,  windows::GatherNetwork, windows::GatherSoftware,
};

}  // namespace

// Windows has no tree to read: `root` only matters to the Linux build's tests.
Facts GatherMachine(const std::string& /*root*/, const std::string& salt) {
    IdentityHasher hasher(salt);
    windows::SourceContext context{hasher};
    Facts facts;
    for (windows::Source source : kSources) {
        source(context, facts);
    }
    return facts;
}

}  // namespace kvo::detection
