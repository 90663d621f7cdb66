// What the kernel shows of a device that cannot change while the device is there: a PCI
// function's class, whether a block device or network interface has hardware behind it. Kept
// per device so each detection need not ask again, which on a machine with many devices would
// cost dozens of file system calls per detection. A device is known by its entry's inode: the
// kernel gives an entry that goes and comes back, at the same name, a new one.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kvo::detection {

class DeviceMemo {
  public:
    static DeviceMemo& Instance();
    static void ResetForTesting();

    // The answer kept for `path` while its device's entry has `inode`; otherwise `read`'s
    // answer, kept from then on.
    std::optional<std::string> Get(const std::string& path, std::uint64_t inode,
                                   const std::function<std::optional<std::string>()>& read);

  private:
    // Interfaces that come and go under new names (containers) must not make the memo grow
    // without end; past this many answers it starts afresh.
    static constexpr std::size_t kMaxKept = 4096;

    struct Kept {
        std::uint64_t inode;
        std::optional<std::string> answer;
    };

    std::mutex mutex_;
    std::unordered_map<std::string, Kept> kept_;
};

}  // namespace kvo::detection
