// Compares one value found on the machine with one requirement, by the kind of the value:
// numbers, dotted versions piece by piece, WIDTHxHEIGHT on both sides, true/false, and text
// without regard to case. The outcome is a result and a score of how much is met (0 to 100).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "value_kinds.h"

namespace kvo::analysis {

enum class Operator { kGe, kGt, kLe, kLt, kEq, kNe, kContains };

// The kinds a comparison can take: every numeric kind compares alike.
enum class Comparand { kNumber, kVersion, kResolution, kFlag, kText };

struct Outcome {
    std::string result;  // "Pass", "Fail" or "Unknown"
    int score = 0;
};

class Comparison {
  public:
    // None for a text that is no operator.
    static std::optional<Operator> ParseOperator(std::string_view text);
    static Comparand ComparandOf(ValueKind kind);
    // The operator a requirement without "op" uses: "ge" where values are ordered, "eq" else.
    static Operator DefaultOperator(Comparand comparand);
    // Empty when the requirement can be evaluated; otherwise why not (an operator the kind does
    // not order by, a required value that is not of the kind).
    static std::string Check(Comparand comparand, Operator op, std::string_view required);
    // "Unknown" with score 0 when the found value is missing or not of the kind.
    static Outcome Compare(Comparand comparand, std::string_view found, Operator op,
                           std::string_view required);
};

}  // namespace kvo::analysis
