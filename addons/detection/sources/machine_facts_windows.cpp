#include "sources/machine_facts.h"

#include <array>

#include "sources/cpu/cpu.h"
#include "sources/disk/disk.h"
#include "sources/gpu/gpu.h"
#include "sources/memory/memory.h"
#include "sources/network/network.h"
#include "sources/os/os.h"
#include "sources/software/software.h"
#include "sources/sound/sound.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

namespace {

constexpr std::array<Source, 8> kSources = {
    GatherCpu, GatherMemory, GatherOs,      GatherDisk,
    GatherGpu, GatherSound,  GatherNetwork, GatherSoftware,
};

}  // namespace

// Windows has no tree to read: `root` only matters to the Linux build's tests.
Facts GatherMachine(const std::string& /*root*/, const std::string& salt) {
    IdentityHasher hasher(salt);
    SourceContext context{hasher};
    Facts facts;
    for (Source source : kSources) {
        source(context, facts);
    }
    return facts;
}

}  // namespace kvo::detection
