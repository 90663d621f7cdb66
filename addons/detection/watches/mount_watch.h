// The live machine's mount table (/proc/self/mounts), read again only when the kernel says it
// changed: an open table tells of a mount or unmount since it was last asked, and asking costs
// one call where reading costs five and the kernel's writing out of every mount. Asked once a
// detection; what it heard serves the disks (the table) and the memo of missing paths (that a
// mount may have brought some).
//     MountWatch::Instance().Refresh();
//     std::string table = MountWatch::Instance().Table();
#pragma once

#include <cstdint>
#include <string>

#include "watches/descriptor_watch.h"

namespace kvo::detection {

class MountWatch : public DescriptorWatch {
  public:
    static MountWatch& Instance();
    static void ResetForTesting();

    // Asks whether the table changed, and reads it again if so.
    void Refresh();
    // The table as the last Refresh found it; empty when it cannot be read.
    std::string Table();
    // How many changes Refresh has found; one that could not watch the table counts as one.
    std::uint64_t Changes();

  private:
    MountWatch() = default;

    // The table, open for the whole process: the kernel marks it when it changes.
    platform::UniqueFd Open() override;
    Drained Hear(int descriptor) override;
    void Forget() override;

    std::string text_;
    std::uint64_t changes_ = 0;
};

}  // namespace kvo::detection
