// Disks from /sys/block (size) with the free space of the file systems mounted from their
// partitions (statvfs), and optical drives by name. On Windows: GetLogicalDrives,
// GetDriveTypeA, GetDiskFreeSpaceExA.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherDisk(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
