#include "sources/memory/memory.h"

#include <windows.h>

#include "records/value_key.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

void GatherMemory(const SourceContext& /*context*/, Facts& facts) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status) && status.ullTotalPhys > 0) {
        facts.push_back({Key("ram.size"), 0, std::to_string(status.ullTotalPhys >> 20), {}});
    }
}

}  // namespace kvo::detection
