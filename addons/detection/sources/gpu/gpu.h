// Display controllers from /sys/bus/pci with names from the PCI ID database, their driver,
// memory and link, and the connected displays of each from /sys/class/drm. On Windows:
// EnumDisplayDevicesA, EnumDisplaySettingsA; PCI ids from the adapter's hardware id.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherGpu(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
