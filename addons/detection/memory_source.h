// Installed memory: sysinfo(2) on the live machine, /proc/meminfo under a fake root.
#pragma once

#include "source_context.h"

namespace kvo::detection {

void GatherMemory(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
