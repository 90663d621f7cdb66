// Installed memory: sysinfo(2) on the live machine, /proc/meminfo under a fake root;
// GlobalMemoryStatusEx on Windows.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherMemory(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
