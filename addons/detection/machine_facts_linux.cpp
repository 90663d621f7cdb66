#include "machine_facts.h"

#include <array>
#include <atomic>

#include "cpu_source.h"
#include "device_memo.h"
#include "disk_source.h"
#include "dmi_source.h"
#include "gpu_source.h"
#include "memory_source.h"
#include "missing_paths.h"
#include "mount_watch.h"
#include "network_source.h"
#include "os_source.h"
#include "software_source.h"
#include "sound_source.h"
#include "usb_source.h"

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
