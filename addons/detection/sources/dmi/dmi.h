// Firmware and board facts from /sys/class/dmi/id: BIOS, motherboard and whether the
// chassis is a portable one. Firmware placeholder texts are left out.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherDmi(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
