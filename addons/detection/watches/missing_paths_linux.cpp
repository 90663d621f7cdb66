#include "watches/missing_paths.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "watches/watch_tools.h"

namespace kvo::detection {

namespace {

constexpr unsigned kKernelEvents = 1;  // the multicast group the kernel sends uevents to
constexpr std::uint32_t kFolderChanges =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The kernel sends uevents only to network namespaces of the initial user namespace, whose
// identity map covers every id.
bool InInitialUserNamespace() {
    std::array<char, 256> map{};
    platform::UniqueFd fd(open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return false;
    }
    ssize_t got = read(fd.Get(), map.data(), map.size() - 1);
    unsigned long long inside = 1;
    unsigned long long outside = 1;
    unsigned long long count = 0;
    return got > 0 && std::sscanf(map.data(), "%llu %llu %llu", &inside, &outside, &count) == 3 &&
           inside == 0 && outside == 0 && count == 4294967295ULL;
}

bool IsKernelPath(std::string_view path) {
    return path.starts_with("/sys/") || path.starts_with("/proc/");
}

}  // namespace

MissingPaths& MissingPaths::Instance() {
    static MissingPaths* memo = new MissingPaths();
    return *memo;
}

void MissingPaths::ResetForTesting() {
    MissingPaths& memo = Instance();
    std::lock_guard lock(memo.mutex_);
    memo.Close();
    memo.kernel_unheard_ = false;
}

void MissingPaths::Close() {
    kernel_events_.Reset();
    folder_events_.Reset();
    kernel_paths_.clear();
    other_paths_.clear();
}

// Each is opened before the first path it guards is kept, so nothing after it is missed.
void MissingPaths::Open() {
    if (!kernel_events_.Valid() && !kernel_unheard_) {
        kernel_unheard_ = !InInitialUserNamespace();
        if (!kernel_unheard_) {
            kernel_events_ = OpenNetlinkListener(NETLINK_KOBJECT_UEVENT, kKernelEvents);
        }
    }
    if (!folder_events_.Valid()) {
        folder_events_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }
}

void MissingPaths::Refresh(std::uint64_t mount_changes) {
    std::lock_guard lock(mutex_);
    if (generation_ != ForkGeneration()) {
        Close();
        generation_ = ForkGeneration();
    }
    Open();
    // A file system mounted over a folder brings its paths without a word to either watch.
    if (mount_changes != mount_changes_) {
        mount_changes_ = mount_changes;
        kernel_paths_.clear();
        other_paths_.clear();
    }
    std::array<pollfd, 2> watched = {
        {{kernel_events_.Get(), POLLIN, 0}, {folder_events_.Get(), POLLIN, 0}}};
    int ready = 0;
    do {
        ready = poll(watched.data(), watched.size(), 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        Close();
        return;
    }
    if (watched[0].revents != 0) {
        kernel_paths_.clear();
        if (Drain(kernel_events_.Get()).broken) {
            kernel_events_.Reset();
        }
    }
    if (watched[1].revents != 0) {
        other_paths_.clear();
        if (Drain(folder_events_.Get()).broken) {
            folder_events_.Reset();
        }
    }
}

bool MissingPaths::Has(std::string_view path) {
    std::lock_guard lock(mutex_);
    const std::unordered_set<std::string>& kept = IsKernelPath(path) ? kernel_paths_ : other_paths_;
    return kept.contains(std::string(path));
}

void MissingPaths::Add(std::string_view path) {
    std::lock_guard lock(mutex_);
    if (path.empty() || path.front() != '/') {
        return;
    }
    if (IsKernelPath(path)) {
        if (kernel_events_.Valid()) {
            kernel_paths_.emplace(path);
        }
    } else if (Watch(path)) {
        other_paths_.emplace(path);
    }
}

// Watches the nearest folder of the path that exists, where the path's next missing part would
// be made (a folder that goes away is announced too).
bool MissingPaths::Watch(std::string_view path) {
    if (!folder_events_.Valid()) {
        return false;
    }
    for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos;
         cut = cut == 0 ? std::string_view::npos : path.rfind('/', cut - 1)) {
        const std::string folder(cut == 0 ? "/" : path.substr(0, cut));
        if (inotify_add_watch(folder_events_.Get(), folder.c_str(), kFolderChanges) >= 0) {
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return false;
        }
    }
    return false;
}

}  // namespace kvo::detection
