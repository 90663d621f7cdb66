// The highest USB version among the root hubs of /sys/bus/usb.
#pragma once

#include "source_context.h"

namespace kvo::detection {

void GatherUsb(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
