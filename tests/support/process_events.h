// Waiting for what another process does, on the kernel's events instead of by polling:
//     MakeFifo(dir / "child");                // the program under test writes its child's pid
//     std::string pid = ReadFifo(dir / "child", 5s);
//     EXPECT_TRUE(WaitForEnd(std::stoi(pid), 5s));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace kvo::testing {

// A named pipe at `path`; throws std::runtime_error when it cannot be made.
void MakeFifo(const std::filesystem::path& path);
// What the first writer of the FIFO writes until it closes it; "" when none comes within `limit`.
std::string ReadFifo(const std::filesystem::path& path, std::chrono::milliseconds limit);
// Whether the process, not necessarily a child of this one, ends within `limit` (a zombie has
// ended); a process that is already gone has too.
bool WaitForEnd(pid_t pid, std::chrono::milliseconds limit);

}  // namespace kvo::testing
