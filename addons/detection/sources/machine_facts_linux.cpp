#include "sources/machine_facts.h"

#include <array>
#include <atomic>

#include "sources/cpu/cpu.h"
#include "sources/disk/disk.h"
#include "sources/dmi/dmi.h"
#include "sources/gpu/gpu.h"
#include "sources/memory/memory.h"
#include "sources/network/network.h"
#include "sources/os/os.h"
#include "sources/software/software.h"
#include "sources/sound/sound.h"
#include "sources/source_context_linux.h"
#include "sources/usb/usb.h"
#include "watches/device_memo.h"
#include "watches/missing_paths.h"
#include "watches/mount_watch.h"

namespace kvo::detection {

namespace {

constexpr std::array<Source, 10> kSources = {
    GatherCpu, GatherMemory, GatherOs,  GatherDisk,    GatherDmi,
    GatherGpu, GatherSound,  GatherUsb, GatherNetwork, GatherSoftware,
};

}  // namespace

Facts GatherMachine(const std::string& root, const std::string& salt) {
    // Only the kernel's own tree never gives an entry's inode to a later one. A process that
    // detects once gains nothing from remembering, and setting up the watches would cost it:
    // remembering starts with the second detection.
    static std::atomic<unsigned> detections = 0;
    const bool remember = FileReader(root).IsLive() && detections.fetch_add(1) > 0;
    if (remember) {
        MountWatch::Instance().Refresh();
        MissingPaths::Instance().Refresh(MountWatch::Instance().Changes());
    }
    FileReader files(root, remember ? &DeviceMemo::Instance() : nullptr,
                     remember ? &MissingPaths::Instance() : nullptr);
    PciIds pci_ids(files);
    IdentityHasher hasher(salt);
    SourceContext context{files, pci_ids, hasher};
    Facts facts;
    for (Source source : kSources) {
        source(context, facts);
    }
    return facts;
}

}  // namespace kvo::detection
