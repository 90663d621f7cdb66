// The built-in vocabulary of detected values: every value the detection plug-in may report, with
// its group, value name, decimal id text and kind code. A constant table read by ValueFactory.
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
