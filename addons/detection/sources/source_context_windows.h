// What every Windows source of facts is handed: the sources ask the Win32 services themselves,
// so only the hasher for values that single a person out.
#pragma once

#include "sources/identity_hasher.h"
#include "sources/source.h"

namespace kvo::detection {

struct SourceContext {
    const IdentityHasher& hasher;
};

}  // namespace kvo::detection
