// The operating system: os-release for its name and version, the kernel's machine name for
// whether it is 64-bit. On Windows: RtlGetVersion, the registry's ProductName, IsWow64Process2
// or IsWow64Process.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherOs(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
