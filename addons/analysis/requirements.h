// The requirements of one test as the web service serves them: a "requirements" element holding
// one "test" (id, description) of "item" elements (value id, name), each with optional "min",
// "rec" and "opt" levels (description, value, op, of). Reading checks every level, so a test
// that parses can always be evaluated.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "comparison.h"

namespace kvo::analysis {

// Requirements that cannot be evaluated; the message says why.
class RequirementsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::array<const char*, 3> kLevelNames = {"min", "rec", "opt"};

struct Requirement {
    std::string description;
    std::string value;
    Operator op = Operator::kGe;
    Comparand comparand = Comparand::kText;
    bool of_score = false;  // compare the record's score instead of its value
};

struct RequiredItem {
    std::string id;
    std::string name;
    std::array<std::optional<Requirement>, 3> levels;  // min, rec, opt
};

struct Requirements {
    std::string test_id;
    std::string description;
    std::vector<RequiredItem> items;

    // Raises RequirementsError. An XML declaration with nothing after it is a test without
    // requirements.
    static Requirements Read(const char* document);
};

}  // namespace kvo::analysis
