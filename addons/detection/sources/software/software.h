// Installed versions of the browsers and runtimes the value table knows, from package
// metadata (/var/lib/dpkg/status) and the programs' own files, without running them. On
// Windows: the runtimes and browsers the registry records.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherSoftware(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
