// The operating system: os-release for its name and version, the kernel's machine name for
// whether it is 64-bit.
#pragma once

#include "source_context.h"

namespace kvo::detection {

void GatherOs(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
