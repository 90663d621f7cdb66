// Sound cards from /proc/asound: name, ALSA driver version, codec vendors, and whether a
// card comes from Creative. On Windows: waveOutGetDevCapsA.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherSound(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
