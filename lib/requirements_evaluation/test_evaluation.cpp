/*
 * Judges each required item against the machine's instances of its id, then condenses the outcomes
 * per level. EvaluateItem calls Judge once per instance and keeps the levels with the best Merit,
 * and Summarize then reads the finished items, so the items must be complete before the summary is
 * made. The three arrays for requirements, outcomes and summary share one level index.
 */
#include "test_evaluation.h"

#include <cmath>

namespace kvo::analysis {

namespace {

std::array<std::optional<LevelOutcome>, 3> Judge(const RequiredItem& item,
                                                 const SystemValue* found) {
    std::array<std::optional<LevelOutcome>, 3> levels;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const std::optional<Requirement>& requirement = item.levels[level];
        if (!requirement) {
            // A level without a requirement stays nullopt, which keeps it out of both Merit and
            // the summary's mean.
            continue;
        }
        // With no instance this stays empty, and Compare answers a blank found value with Unknown
        // and score 0.
        std::string_view have;
        if (found != nullptr) {
            have = requirement->of_score ? found->score : found->value;
        }
        levels[level] = LevelOutcome{
            requirement->description,
            Comparison::Compare(requirement->comparand, have, requirement->op, requirement->value)};
    }
    return levels;
}

// Passes first, then the higher score sum; the earlier instance on a tie.
std::pair<int, int> Merit(const std::array<std::optional<LevelOutcome>, 3>& levels) {
    int passes = 0;
    int scores = 0;
    for (const std::optional<LevelOutcome>& level : levels) {
        if (level) {
            passes += level->outcome.result == "Pass" ? 1 : 0;
            scores += level->outcome.score;
        }
    }
    // Pairs compare by their first member and then the second. An instance that passes one level
    // and scores 10 on another has (1, 110) and beats one failing both with 99, which has (0,
    // 198).
    return {passes, scores};
}

ItemOutcome EvaluateItem(const RequiredItem& item, const SystemValues& system) {
    // Starts as the outcome for a machine without the value, which stands if the loop below finds
    // no instance.
    ItemOutcome outcome{item.id, item.name, {}, Judge(item, nullptr)};
    std::optional<std::pair<int, int>> best;
    for (const SystemValue& instance : system.Find(item.id)) {
        auto levels = Judge(item, &instance);
        auto merit = Merit(levels);
        // The optional lets the first instance win even with merit (0, 0), so its value is still
        // reported when it could not be judged. The strict comparison keeps the earlier instance
        // on equal merit.
        if (!best || merit > *best) {
            best = merit;
            outcome.value = instance.value;
            outcome.levels = levels;
        }
    }
    return outcome;
}

// A level no item asks anything of is met.
Outcome Summarize(const std::vector<ItemOutcome>& items, std::size_t level) {
    int count = 0;
    int total = 0;
    bool failed = false;
    bool unknown = false;
    for (const ItemOutcome& item : items) {
        if (const std::optional<LevelOutcome>& outcome = item.levels[level]) {
            ++count;
            total += outcome->outcome.score;
            failed = failed || outcome->outcome.result == "Fail";
            unknown = unknown || outcome->outcome.result == "Unknown";
        }
    }
    if (count == 0) {
        return {"Pass", 100};
    }
    // Unknown outcomes count with score 0 and pull the mean down. lround rounds halves away from
    // zero: scores of 100 and 75 give 87.5 and so 88.
    int mean = static_cast<int>(std::lround(static_cast<double>(total) / count));
    // One failure decides the level even when other items are unknown.
    return {failed ? "Fail" : (unknown ? "Unknown" : "Pass"), mean};
}

}  // namespace

TestEvaluation TestEvaluation::Evaluate(const Requirements& requirements,
                                        const SystemValues& system,
                                        const std::string& requested_id) {
    TestEvaluation evaluation;
    evaluation.test_id = requirements.test_id.empty() ? requested_id : requirements.test_id;
    evaluation.description = requirements.description;
    if (requirements.items.empty()) {
        // An unknown test (a mistyped id) must not read as a machine that meets it.
        evaluation.summary.fill({"Unknown", 0});
        evaluation.analysis = "no requirements for test " + evaluation.test_id;
        return evaluation;
    }
    for (const RequiredItem& item : requirements.items) {
        evaluation.items.push_back(EvaluateItem(item, system));
    }
    for (std::size_t level = 0; level < evaluation.summary.size(); ++level) {
        evaluation.summary[level] = Summarize(evaluation.items, level);
    }
    return evaluation;
}

}  // namespace kvo::analysis
