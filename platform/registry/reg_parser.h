// Reads .reg text in the REGEDIT4 syntax into the list of changes it describes: keys to create
// ("[KEY]") or delete ("[-KEY]"), values to set ("name"=data, @=data for the default value) or
// delete ("name"=-). Data forms: "text", dword:, hex: and hex(N):. Throws RegParseError naming the
// line for anything else, so a damaged file is never half read.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "registry/hive_key.h"
#include "registry/key_path.h"
#include "registry/reg_value.h"

namespace platform::registry {

struct RegChange {
    enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
    Kind kind;
    KeyPath key;
    RegValue value;  // the value to set, or only its name for kDeleteValue
};

class RegParseError : public std::runtime_error {
  public:
    RegParseError(std::size_t line, const std::string& message);
    std::size_t line() const { return line_; }

  private:
    std::size_t line_;
};

class RegParser {
  public:
    static std::vector<RegChange> Parse(std::string_view text);
    // Applies the changes in order to the hive under root.
    static void Apply(const std::vector<RegChange>& changes, HiveKey& root);
};

}  // namespace platform::registry
