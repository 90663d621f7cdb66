// Evaluates a test's requirements against the machine's values: per item the value found and,
// per level, the outcome; per level a summary ("Pass" when every item passes, "Fail" when one
// fails, "Unknown" otherwise; the score is the mean of the item scores). Requirements without
// a test or without items judge nothing, so every level is "Unknown" with score 0 and the
// summary says why.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "comparison.h"
#include "requirements.h"
#include "system_values.h"

namespace kvo::analysis {

struct LevelOutcome {
    std::string description;
    Outcome outcome;
};

struct ItemOutcome {
    std::string id;
    std::string name;
    std::string value;  // of the instance judged; empty when the machine lacks the value
    std::array<std::optional<LevelOutcome>, 3> levels;
};

struct TestEvaluation {
    std::string test_id;
    std::string description;
    std::array<Outcome, 3> summary;
    std::string analysis;  // why the summary is what it is, when that needs saying
    std::vector<ItemOutcome> items;

    // Of several instances (two adapters, two disks) the one that meets most is judged: the
    // requirement asks whether the machine has such a part. `requested_id` names the test when
    // the requirements do not.
    static TestEvaluation Evaluate(const Requirements& requirements, const SystemValues& system,
                                   const std::string& requested_id);
};

}  // namespace kvo::analysis
