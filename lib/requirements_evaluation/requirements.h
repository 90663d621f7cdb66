// The requirements of one test as the web service serves them: a "requirements" element holding
// one "test" (id, description) of "item" elements (value id, name), each with optional "min",
// "rec" and "opt" levels (description, value, op, of). Reading checks every level, so a test
// that parses can always be evaluated.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparison.h"

namespace kvo::analysis {

// Requirements that cannot be evaluated; the message says why, and attribute() names the level's
// attribute at fault ("value", "op" or "of"; empty for the document's own shape).
class RequirementsError : public std::runtime_error {
  public:
    explicit RequirementsError(const std::string& message, std::string attribute = {})
        : std::runtime_error(message), attribute_(std::move(attribute)) {}
    const std::string& attribute() const { return attribute_; }

  private:
    std::string attribute_;
};

inline constexpr std::array<const char*, 3> kLevelNames = {"min", "rec", "opt"};

struct Requirement {
    std::string description;
    std::string value;
    Operator op = Operator::kGe;
    Comparand comparand = Comparand::kText;
    bool of_score = false;  // compare the record's score instead of its value

    // One level of the item item_id from its attributes as a document gives them (an absent
    // one empty): the op defaults by the value's kind, and the value must be one that op can
    // compare. Raises RequirementsError naming the attribute; the web service checks the tests
    // it imports with this too, so whatever it serves can be evaluated here.
    static Requirement Read(std::string_view item_id, std::string description, std::string value,
                            std::string_view op, std::string_view of);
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
