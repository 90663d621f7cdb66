// A requirements document judged against every machine's latest system with the analysis
// plug-in's own reader and comparison, as the control would judge each machine: the counts per
// level, per item and level the counts and the most common failing values, and one page of the
// machines that fail a level. Compared with the requirements of today (a what-if), it also
// counts per level the machines that flip from pass to fail and back and, of those failing,
// the upgradeable (only parts and settings to change) and those to replace, with a page of the
// machines that flip or fail the level: their levels before and after and each failing item's
// gap. The fleet streams through in batches judged on several threads, and only counts and the
// pages are kept, so memory is bounded whatever the fleet's size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fleet_store.h"
#include "requirement_gap.h"
#include "requirements.h"
#include "system_values.h"

namespace kvo::service {

// A document past the bounds of FleetEvaluation; the message names the bound.
class EvaluationTooLarge : public std::length_error {
  public:
    using std::length_error::length_error;
};

struct ResultCounts {
    std::int64_t pass = 0;
    std::int64_t fail = 0;
    std::int64_t unknown = 0;

    void Add(const std::string& result, std::int64_t machines = 1);
    void Add(const ResultCounts& counts);
};

struct ItemVerdict {
    std::string id;
    std::string name;
    std::array<std::optional<ResultCounts>, 3> levels;  // min, rec, opt; none when not asked
    std::array<std::vector<std::pair<std::string, std::int64_t>>, 3> failing_values;  // top 5
};

// One machine that fails a level, with the items it fails there and the values it has.
struct FailingMachine {
    std::string computer_id;
    std::vector<std::pair<std::string, std::string>> items;  // item id, value found
};

// Which machines failing which level the verdict lists: by computer id after `after`, at most
// `limit` of them and, past the first, at most kMostPageItems failing items in all.
struct FailingPage {
    std::size_t level = 0;
    std::string after;
    std::size_t limit = 50;
};

// A failing item of a compared machine, with how far off it is and what fixes it.
struct ItemGap {
    std::string id;
    std::string value;
    std::string needs;  // "needs 8,192 MB more"
    kvo_value_fix fix = KVO_FIX_REPLACE;
};

struct ComparedMachine {
    std::string computer_id;
    std::array<std::string, 3> before;  // per level: "Pass", "Fail", "Unknown"
    std::array<std::string, 3> after;
    bool upgradeable = false;    // when it fails the page's level after
    std::vector<ItemGap> items;  // those it fails at the page's level after
};

struct LevelShift {
    std::int64_t pass_to_fail = 0;
    std::int64_t fail_to_pass = 0;
    std::int64_t upgradeable = 0;  // of the machines failing the level after
    std::int64_t replace = 0;
};

struct FleetComparison {
    std::string test_id;  // of the requirements before
    std::string description;
    std::array<LevelShift, 3> levels;
    std::vector<ComparedMachine> machines;  // the page: those that flip or fail the level after
    bool more = false;
};

struct FleetVerdict {
    std::string test_id;
    std::string description;
    std::int64_t machines = 0;
    std::array<ResultCounts, 3> levels;
    std::vector<ItemVerdict> items;
    std::vector<FailingMachine> failing;  // the page asked for
    bool more = false;                    // machines failing the level follow the page
    std::optional<FleetComparison> comparison;
};

class FleetEvaluation {
  public:
    static constexpr std::size_t kFailingValues = 5;
    static constexpr std::size_t kMostItems = 1000;
    static constexpr std::size_t kMostLevels = 2000;  // min, rec and opt of all items
    static constexpr std::size_t kMostPageItems = 100000;

    // Raises EvaluationTooLarge past kMostItems or kMostLevels.
    static void CheckSize(const analysis::Requirements& requirements);
    // `before`: the requirements the verdict is compared with, none for no comparison. The two
    // documents are bound together.
    static FleetVerdict Run(const analysis::Requirements& requirements, FleetStore& store,
                            const FailingPage& page,
                            const analysis::Requirements* before = nullptr);
    // The system document the analysis plug-in reads, of one machine's records.
    static std::string GroupsDocument(const std::vector<FleetRecord>& records);
    // The values the analysis plug-in would read from that document, without writing it.
    static analysis::SystemValues SystemOf(const std::vector<FleetRecord>& records);
};

}  // namespace kvo::service
