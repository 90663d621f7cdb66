// A machine list narrowed and ordered by what the operator picks (a value containing a text or in
// a range, when the machine was last seen, a test's latest outcome at a level, a flag, a tag of
// its label), as one SQL query
// for either storage backend: the clauses are fixed texts and every value picked is bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvo::service {

// A value of the machine's latest system (its first instance, or any when `any_instance`):
// containing `contains` (or being it, when `whole`) without regard to ASCII case, or as a whole
// number in [from, to).
struct FleetValueCondition {
    std::string value_id;
    std::string contains;
    bool whole = false;
    bool any_instance = false;
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
};

struct FleetMachineFilter {
    std::vector<FleetValueCondition> values;
    std::string seen_after;   // UTC, at or after
    std::string seen_before;  // UTC, before
    std::string test;         // with `level` (0 min, 1 rec, 2 opt) and `result`
    int level = 0;
    std::string result;
    std::string flag;           // a flag the machine carries, e.g. "shared-id"
    std::string tag;            // a tag of its label, without regard to ASCII case
    std::string sort_value_id;  // empty: by computer id; "last_seen"; else a value's id
    bool numeric_sort = false;  // the sorted value compares as a number
    bool descending = false;
    std::size_t offset = 0;

    bool Active() const;
};

class FleetMachineFilterSql {
  public:
    enum class Dialect { kSqlite, kPostgres };
    // SELECT computer_id, last_seen of the matching machines, `limit` from `offset`; the texts
    // to bind in order are added to `params` (the search text `text` too, when not empty).
    static std::string Build(const FleetMachineFilter& filter, const std::string& text,
                             std::size_t limit, Dialect dialect, std::vector<std::string>& params);
};

}  // namespace kvo::service
