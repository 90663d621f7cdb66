// Physical network devices of /sys/class/net: link speed and hashed hardware address; the
// machine's first IP address, hashed, on the live machine. On Windows: GetAdaptersAddresses;
// addresses only as salted hashes.
#pragma once

#include "sources/source.h"

namespace kvo::detection {

void GatherNetwork(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
