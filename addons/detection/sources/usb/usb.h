// The highest USB version among the root hubs of /sys/bus/usb.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherUsb(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
