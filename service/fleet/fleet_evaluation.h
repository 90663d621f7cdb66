// A requirements document judged against every machine's latest system with the analysis
// plug-in's own reader and comparison, as the control would judge each machine: the counts per
// level, per item and level the counts and the most common failing values, and the machines
// that fail each level. The machines are judged in slices on several threads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fleet_store.h"
#include "requirements.h"

namespace kvo::service {

struct ResultCounts {
    std::int64_t pass = 0;
    std::int64_t fail = 0;
    std::int64_t unknown = 0;

    void Add(const std::string& result, std::int64_t machines = 1);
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

struct FleetVerdict {
    std::string test_id;
    std::string description;
    std::int64_t machines = 0;
    std::array<ResultCounts, 3> levels;
    std::vector<ItemVerdict> items;
    std::array<std::vector<FailingMachine>, 3> failing;  // by computer id
};

class FleetEvaluation {
  public:
    static constexpr std::size_t kFailingValues = 5;

    static FleetVerdict Run(const analysis::Requirements& requirements, FleetStore& store);
    // The system document the analysis plug-in reads, of one machine's records.
    static std::string GroupsDocument(const std::vector<FleetRecord>& records);
};

}  // namespace kvo::service
