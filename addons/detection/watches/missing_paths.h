// Paths the live machine lacks: a sound card's table, the USB bus, a graphics class, a program's
// folder. Each detection would look for them again in vain; instead they are taken to stay
// missing until something announces that they may have come:
//   - for /sys and /proc, the kernel announcing that one of its objects changed (a uevent: a
//     device, driver, module, class or bus came or went), which is how every such path comes to
//     be;
//   - for other paths, a change in the nearest folder of theirs that exists (inotify);
//   - for both, a change of the mount table.
// Where the announcements cannot be heard (no socket, or for uevents a user namespace, to which
// the kernel sends none) nothing is kept. One poll a detection asks for uevents and folder
// changes; the mount table's changes come counted from MountWatch.
//     MissingPaths::Instance().Refresh(MountWatch::Instance().Changes());  // once per detection
//     if (!memo.Has(path)) { ...look...; if (absent) memo.Add(path); }
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/unique_fd.h"

namespace kvo::detection {

class MissingPaths {
  public:
    static MissingPaths& Instance();
    static void ResetForTesting();

    MissingPaths(const MissingPaths&) = delete;
    MissingPaths& operator=(const MissingPaths&) = delete;

    // Forgets the paths that may have come since the last call; `mount_changes` counts the
    // changes of the mount table seen so far.
    void Refresh(std::uint64_t mount_changes);
    bool Has(std::string_view path);
    // Kept only while what could announce the path's coming is heard.
    void Add(std::string_view path);

  private:
    MissingPaths() = default;

    void Open();
    void Close();
    bool Watch(std::string_view path);

    std::mutex mutex_;
    platform::UniqueFd kernel_events_;  // uevents
    platform::UniqueFd folder_events_;  // inotify
    std::uint64_t mount_changes_ = 0;
    bool kernel_unheard_ = false;
    std::uint64_t generation_ = 0;  // the fork generation the descriptors were opened in
    std::unordered_set<std::string> kernel_paths_;
    std::unordered_set<std::string> other_paths_;
};

}  // namespace kvo::detection
