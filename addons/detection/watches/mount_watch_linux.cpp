#include "watches/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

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
    Instance().Reset();
}

void MountWatch::Refresh() {
    std::lock_guard lock(mutex());
    if (Changed()) {
        ++changes_;
        text_ = descriptor() >= 0 ? ReadFromStart(descriptor()) : std::string();
    }
}

std::string MountWatch::Table() {
    std::lock_guard lock(mutex());
    return text_;
}

std::uint64_t MountWatch::Changes() {
    std::lock_guard lock(mutex());
    return changes_;
}

// A table opened afresh counts as changed; one that cannot be opened is tried again next time.
platform::UniqueFd MountWatch::Open() {
    return platform::UniqueFd(open(kTable, O_RDONLY | O_CLOEXEC));
}

// Any answer of poll but "nothing yet" counts as a change; the table never counts as broken.
Drained MountWatch::Hear(int descriptor) {
    pollfd table{descriptor, POLLPRI, 0};
    int ready = 0;
    do {
        ready = poll(&table, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return {.news = ready != 0, .broken = false};
}

// The count of changes stays: the memo of missing paths compares it with the last it saw.
void MountWatch::Forget() {
    text_.clear();
}

}  // namespace kvo::detection
