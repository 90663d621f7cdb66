/*
 * Pushes the physical memory in whole MiB, or nothing when the query fails.
 */
#include <windows.h>

#include "value_key.h"
#include "windows_sources.h"

namespace kvo::detection::windows {

void GatherMemory(const SourceContext& /*context*/, Facts& facts) {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is set beforehand.
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status) && status.ullTotalPhys > 0) {
        facts.push_back({Key("ram.size"), 0, std::to_string(status.ullTotalPhys >> 20), {}});
    }
}

}  // namespace kvo::detection::windows
