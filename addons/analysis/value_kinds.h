// The kind of every value of the value table, which decides how a requirement compares it:
// as text, as a number, as a yes/no fact, as a dotted version or as a screen resolution.
#pragma once

#include <string_view>

namespace kvo::analysis {

enum class ValueKind {
    kText = 1,        // names and identifiers
    kSize = 2,        // memory and disk sizes in MB
    kCount = 3,       // counts and scores
    kFlag = 4,        // "true" or "false"
    kSpeed = 5,       // MHz, or Mbit/s for the network
    kVersion = 6,     // dotted numbers
    kResolution = 7,  // WIDTHxHEIGHT
};

// Ids the table does not hold compare as text.
ValueKind KindOf(std::string_view id);

}  // namespace kvo::analysis
