// What one requirement level ("min", "rec" or "opt") of a tested value asks for and how the
// machine fared at it. An informational level, added for a value the page asked about, carries
// the result "Info" and nothing else.
#pragma once

#include <string>

namespace kvo {

struct RequirementLevel {
    std::string description;
    std::string result;
    std::string analysis;  // written by the documents; nothing fills it
    std::string score;
};

}  // namespace kvo
