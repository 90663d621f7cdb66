// One tested system value of the test results: its id and name, the value found on the machine,
// and the requirement at each level the results document gave (absent levels stay empty).
#pragma once

#include <optional>
#include <string>

#include "analysis/requirement_level.h"

namespace kvo {

struct TestItem {
    std::string id;
    std::string name;
    std::string value;
    std::optional<RequirementLevel> min;
    std::optional<RequirementLevel> rec;
    std::optional<RequirementLevel> opt;
};

}  // namespace kvo
