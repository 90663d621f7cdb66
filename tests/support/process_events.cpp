/*
 * Blocks on kernel events until another process has done something or a deadline passes. Each wait
 * turns its limit into one steady-clock deadline at the start, and Ready sleeps for what is left
 * of it, so repeated wake-ups do not stretch the limit. The waits for a file or its text are
 * WaitInFolder with a different condition.
 */
#include "process_events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

#include "file_text.h"

namespace kvo::testing {

namespace {

// Waits for `fd` to become readable or hung up, at most until `deadline`.
bool Ready(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
    // The test for more than zero matters because a negative time-out would make poll wait for
    // ever; less than a whole millisecond left counts as none.
    return left.count() > 0 && poll(&wait, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

bool WaitInFolder(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                  const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        throw std::runtime_error("cannot watch " + folder.string());
    }
    // Asked only after the watch is in place, so a change made between this look and the wait
    // still wakes it.
    bool held = holds();
    alignas(inotify_event) char events[4096];
    while (!held && Ready(watch, deadline)) {
        // Empties the queue, so that a burst of events costs one look and poll does not report old
        // ones again.
        while (read(watch, events, sizeof events) > 0) {
        }
        held = holds();
    }
    close(watch);
    return held;
}

void MakeFifo(const std::filesystem::path& path) {
    if (mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make the FIFO " + path.string());
    }
}

std::string ReadFifo(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Opened without waiting for a writer; until one has come, poll reports no hang-up.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the FIFO " + path.string());
    }
    std::string text;
    char chunk[512];
    while (Ready(fd, deadline)) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            break;  // the writer closed it
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

bool WaitForEnd(pid_t pid, std::chrono::milliseconds limit) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return true;  // no such process: it ended and was collected
    }
    // A pidfd becomes readable when its process ends, which works for processes that are not
    // children too.
    const bool ended = Ready(fd, std::chrono::steady_clock::now() + limit);
    close(fd);
    return ended;
}

bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    // The parent folder must already exist, since it is what gets watched; otherwise WaitInFolder
    // throws.
    return WaitInFolder(path.parent_path(), limit, [&] { return std::filesystem::exists(path); });
}

bool WaitForText(const std::filesystem::path& path, std::string_view text,
                 std::chrono::milliseconds limit) {
    return WaitInFolder(path.parent_path(), limit,
                        [&] { return ReadFileText(path).find(text) != std::string::npos; });
}

}  // namespace kvo::testing
