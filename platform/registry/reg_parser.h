// Reads .reg text in the REGEDIT4 syntax into the list of changes it describes: keys to create
// ("[KEY]") or delete ("[-KEY]"), values to set ("name"=data, @=data for the default value) or
// delete ("name"=-). Data forms: "text", dword:, hex: and hex(N):. Throws RegParseError naming the
// line for anything else, so a damaged file is never half read.
#pragma once

#include <string_view>
#include <vector>

#include "registry/hive_key.h"
#include "registry/reg_change.h"
#include "registry/reg_parse_error.h"

namespace platform::registry {

class RegParser {
  public:
    static std::vector<RegChange> Parse(std::string_view text);
    // Parse, and for imported files also the later header "Windows Registry Editor Version 5.00"
    // (a UTF-8 file, or UTF-16LE after its byte-order mark), whose hex(1), hex(2) and hex(7)
    // texts are UTF-16LE and are read as UTF-8. The hive itself is always REGEDIT4.
    static std::vector<RegChange> ParseImport(std::string_view text);
    // Applies the changes in order to the hive under root.
    static void Apply(const std::vector<RegChange>& changes, HiveKey& root);
};

}  // namespace platform::registry
