// The kind of every value of the vocabulary, which decides how a requirement compares it:
// as text, as a number, as a yes/no fact, as a dotted version or as a screen resolution.
#pragma once

#include <kvo/values.h>

#include <string_view>

namespace kvo::analysis {

// The vocabulary's kinds (kvo/values.h), as this plug-in compares them.
enum class ValueKind {
    kText = KVO_KIND_TEXT,              // names and identifiers
    kSize = KVO_KIND_SIZE,              // memory and disk sizes in MB
    kCount = KVO_KIND_COUNT,            // counts and scores
    kFlag = KVO_KIND_FLAG,              // "true" or "false"
    kSpeed = KVO_KIND_SPEED,            // MHz, or Mbit/s for the network
    kVersion = KVO_KIND_VERSION,        // dotted numbers
    kResolution = KVO_KIND_RESOLUTION,  // WIDTHxHEIGHT
};

// Ids the vocabulary does not hold compare as text.
ValueKind KindOf(std::string_view id);

}  // namespace kvo::analysis
