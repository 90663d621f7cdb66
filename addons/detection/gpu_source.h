// Display controllers from /sys/bus/pci with names from the PCI ID database, their driver,
// memory and link, and the connected displays of each from /sys/class/drm.
#pragma once

#include "source_context.h"

namespace kvo::detection {

void GatherGpu(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
