// What every source of facts is handed: the file reader of the tree, the PCI ID database and the
// hasher for values that single a person out.
#pragma once

#include "reading/file_reader.h"
#include "reading/pci_ids.h"
#include "sources/identity_hasher.h"
#include "sources/source.h"

namespace kvo::detection {

struct SourceContext {
    const FileReader& files;
    PciIds& pci_ids;
    const IdentityHasher& hasher;
};

}  // namespace kvo::detection
