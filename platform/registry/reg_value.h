// One registry value as the hive keeps it: its name (empty for the default value), its type and
// its data bytes exactly as they were set.
#pragma once

#include <string>

#include "base/windef.h"

namespace platform::registry {

struct RegValue {
    std::string name;
    DWORD type = 0;
    std::string data;

    bool operator==(const RegValue&) const = default;
};

}  // namespace platform::registry
