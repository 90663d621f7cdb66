// The vocabulary of detected values (kvo/values.h) as the control reads it: every value the
// detection plug-in may report, with its group, value name, decimal id text and kind code.
#pragma once

#include <span>

namespace kvo {

struct ValueEntry {
    const char* group;
    const char* name;
    const char* id;
    // 1 text, 2 size, 3 count or score, 4 yes/no, 5 speed, 6 version, 7 resolution.
    int kind;
};

std::span<const ValueEntry> ValueTable();

}  // namespace kvo
