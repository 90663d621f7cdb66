// Writes a key and everything below it as REGEDIT4 text, one section per key (empty keys
// included, so they survive a round trip), values in their order. Text that the quoted form
// cannot carry exactly (no final NUL, line breaks, bytes that are not UTF-8) is written as
// hex(1):, so reading the text back always gives the same bytes.
#pragma once

#include <string>

#include "registry/hive_key.h"
#include "registry/key_path.h"

namespace platform::registry {

class RegWriter {
  public:
    // The header line, then key (at path) and its sub-keys.
    static std::string Write(const HiveKey& key, const KeyPath& path);
};

}  // namespace platform::registry
