// The processor: brand text, vendor, identity, logical count and speed. CPUID on x86 for the
// live machine, /proc/cpuinfo otherwise (and under a fake root), /sys/devices/system/cpu for
// the count and frequency. On Windows: CPUID, the registry's ProcessorNameString and ~MHz,
// GetLogicalProcessorInformation.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherCpu(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
