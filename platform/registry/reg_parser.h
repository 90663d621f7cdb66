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
    // Applies the changes in order to the hive under root.
    static void Apply(const std::vector<RegChange>& changes, HiveKey& root);
};

}  // namespace platform::registry
