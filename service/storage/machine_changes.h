// Each machine's change history: a system report is compared with the same machine's previous one
// inside the transaction that stores it, and what differs is kept as change events (a value
// instance, by value id and index, added, removed or changed). PostgreSQL compares in one
// statement; SQLite, whose writer holds the new report's records, compares them in memory with
// the previous report's (Between).
// A value whose instances hold the same texts in both reports makes no event, so texts that
// differ only in order do not; nor do the vocabulary's volatile values (kvo::values::kVolatileIds),
// nor any later report of a machine flagged "shared-id" (SharedIdCheck, which runs after it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage.h"

namespace kvo::service {

struct ValueChange {
    std::string value_id;
    std::string idx;
    std::string_view change;  // "added", "removed" or "changed"
    std::optional<std::string> old_value;
    std::optional<std::string> new_value;
};

class MachineChanges {
  public:
    // The events from `before` to `after` (their value ids, indexes and texts), in the order of
    // value id and index, the texts compared byte by byte.
    static std::vector<ValueChange> Between(const std::vector<ReportedRecord>& before,
                                            const std::vector<ReportedRecord>& after);
    // $1 the computer id, $2 VolatileIdsList(); the report is the reports sequence's current
    // value, as for the report's other rows.
    static const char* PostgresStatement();
    static const std::string& VolatileIdsList();  // 71076,71222
};

}  // namespace kvo::service
