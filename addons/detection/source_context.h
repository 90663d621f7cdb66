// What every source of facts is handed: the file reader of the tree, the PCI ID database and the
// hasher for values that single a person out.
#pragma once

#include "fact.h"
#include "file_reader.h"
#include "identity_hasher.h"
#include "pci_ids.h"

namespace kvo::detection {

struct SourceContext {
    const FileReader& files;
    PciIds& pci_ids;
    const IdentityHasher& hasher;
};

// A source gathers the facts of one part of the machine and appends them.
using Source = void (*)(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
