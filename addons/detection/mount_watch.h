// The live machine's mount table (/proc/self/mounts), read again only when the kernel says it
// changed: an open table tells of a mount or unmount since it was last asked, and asking costs
// one call where reading costs five and the kernel's writing out of every mount.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace kvo::detection {

class MountWatch {
  public:
    static MountWatch& Instance();
    static void ResetForTesting();

    ~MountWatch();
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

    // The table as it stands; empty when it cannot be read.
    std::string Table();

  private:
    MountWatch() = default;

    bool Changed();
    void Close();

    std::mutex mutex_;
    int table_ = -1;
    std::uint64_t generation_ = 0;  // the fork generation it was opened in
    std::string text_;
};

}  // namespace kvo::detection
