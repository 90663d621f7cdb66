#include "watches/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "watches/watch_tools.h"

namespace kvo::detection {

namespace {

constexpr const char* kTable = "/proc/self/mounts";
constexpr std::size_t kMaxTableBytes = std::size_t{1} << 24;

std::string ReadFromStart(int fd) {
    std::string text;
    std::size_t used = 0;
    text.resize(16384);
    for (;;) {
        if (used == text.size()) {
            if (text.size() >= kMaxTableBytes) {
                break;
            }
            text.resize(text.size() * 2);
        }
        ssize_t got = pread(fd, text.data() + used, text.size() - used, static_cast<off_t>(used));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    text.resize(used);
    return text;
}

}  // namespace

MountWatch& MountWatch::Instance() {
    static MountWatch* watch = new MountWatch();
    return *watch;
}

void MountWatch::ResetForTesting() {
    MountWatch& watch = Instance();
    std::lock_guard lock(watch.mutex_);
    watch.Close();
}

MountWatch::~MountWatch() {
    Close();
}

void MountWatch::Close() {
    if (table_ >= 0) {
        close(table_);
    }
    table_ = -1;
    text_.clear();
}

void MountWatch::Refresh() {
    std::lock_guard lock(mutex_);
    if (Changed()) {
        ++changes_;
        text_ = table_ >= 0 ? ReadFromStart(table_) : std::string();
    }
}

std::string MountWatch::Table() {
    std::lock_guard lock(mutex_);
    return text_;
}

std::uint64_t MountWatch::Changes() {
    std::lock_guard lock(mutex_);
    return changes_;
}

// A table opened afresh counts as changed; one that cannot be opened is tried again next time.
bool MountWatch::Changed() {
    if (table_ >= 0 && generation_ != ForkGeneration()) {
        Close();
    }
    if (table_ < 0) {
        generation_ = ForkGeneration();
        table_ = open(kTable, O_RDONLY | O_CLOEXEC);
        return true;
    }
    pollfd table{table_, POLLPRI, 0};
    int ready = 0;
    do {
        ready = poll(&table, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

}  // namespace kvo::detection
