// A requirements document judged against every machine's latest system with the analysis
// plug-in's own reader and comparison, as the control would judge each machine: the counts per
// level, per item and level the counts and the most common failing values, and one page of the
// machines that fail a level. The fleet streams through in batches judged on several threads,
// and only counts and that page are kept, so memory is bounded whatever the fleet's size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fleet_store.h"
#include "requirements.h"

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

struct FleetVerdict {
    std::string test_id;
    std::string description;
    std::int64_t machines = 0;
    std::array<ResultCounts, 3> levels;
    std::vector<ItemVerdict> items;
    std::vector<FailingMachine> failing;  // the page asked for
    bool more = false;                    // machines failing the level follow the page
};

class FleetEvaluation {
  public:
    static constexpr std::size_t kFailingValues = 5;
    static constexpr std::size_t kMostItems = 1000;
    static constexpr std::size_t kMostLevels = 2000;  // min, rec and opt of all items
    static constexpr std::size_t kMostPageItems = 100000;

    // Raises EvaluationTooLarge past kMostItems or kMostLevels.
    static void CheckSize(const analysis::Requirements& requirements);
    static FleetVerdict Run(const analysis::Requirements& requirements, FleetStore& store,
                            const FailingPage& page);
    // The system document the analysis plug-in reads, of one machine's records.
    static std::string GroupsDocument(const std::vector<FleetRecord>& records);
};

}  // namespace kvo::service
