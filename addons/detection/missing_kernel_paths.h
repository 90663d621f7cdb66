// Paths of the kernel's trees (/sys and /proc) that the live machine lacks: a sound card's
// table, the USB bus, a graphics class, a frequency driver. Each detection would look for them
// again in vain; instead they are taken to stay missing until the kernel announces that one of
// its objects changed (a uevent: a device, driver, module, class or bus came or went), which is
// how every such path comes to be. Where the announcements cannot be heard (no socket, or a user
// namespace, to which the kernel sends none) nothing is kept.
//     MissingKernelPaths::Instance().Refresh();  // once per detection
//     if (!memo.Has(path)) { ...look...; if (absent) memo.Add(path); }
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kvo::detection {

class MissingKernelPaths {
  public:
    static MissingKernelPaths& Instance();
    static void ResetForTesting();

    ~MissingKernelPaths();
    MissingKernelPaths(const MissingKernelPaths&) = delete;
    MissingKernelPaths& operator=(const MissingKernelPaths&) = delete;

    // Forgets every path when the kernel announced a change since the last call (or may have).
    void Refresh();
    bool Has(std::string_view path);
    // Kept only for a path of the kernel's trees, and only while announcements are heard.
    void Add(std::string_view path);

  private:
    MissingKernelPaths() = default;

    bool Listening();
    bool Announced();
    void Close();

    std::mutex mutex_;
    int socket_ = -1;
    bool unheard_ = false;  // announcements cannot reach this process
    std::unordered_set<std::string> missing_;
};

}  // namespace kvo::detection
