// Waiting for what another process does, on the kernel's events instead of by polling:
//     MakeFifo(dir / "child");                // the program under test writes its child's pid
//     std::string pid = ReadFifo(dir / "child", 5s);
//     EXPECT_TRUE(WaitForEnd(std::stoi(pid), 5s));
//     ASSERT_TRUE(WaitForText(log, "reloaded", 5s));  // told by inotify on the log's folder
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kvo::testing {

// A named pipe at `path`; throws std::runtime_error when it cannot be made.
void MakeFifo(const std::filesystem::path& path);
// What the first writer of the FIFO writes until it closes it; "" when none comes within `limit`.
std::string ReadFifo(const std::filesystem::path& path, std::chrono::milliseconds limit);
// Whether the process, not necessarily a child of this one, ends within `limit` (a zombie has
// ended); a process that is already gone has too.
bool WaitForEnd(pid_t pid, std::chrono::milliseconds limit);
// Whether `holds` becomes true within `limit`: asked at once and again on each change inotify
// reports in `folder` (a file made, written or moved in).
bool WaitInFolder(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                  const std::function<bool()>& holds);
// Whether `path` exists within `limit`; looked at again on each change in its folder.
bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit);
// Whether the file at `path` (which may not exist yet) holds `text` within `limit`; read again
// on each change in its folder.
bool WaitForText(const std::filesystem::path& path, std::string_view text,
                 std::chrono::milliseconds limit);

}  // namespace kvo::testing
