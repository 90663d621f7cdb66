// The fleet tables a stored system report changes on SQLite: the machine's row, its latest
// values (fleet_values) and their texts in the search table. Set-wise statements in the report's
// transaction instead of row triggers: a value row that the machine's previous report already had
// at the same position is left as it is, so a machine reporting what it reported before writes
// nothing here, and a new value's search text is indexed once. Beside them each machine's latest
// records packed in one row (fleet_systems), which fleet evaluation reads in one pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite_connection.h"
#include "storage.h"

// The packed records of the rows of a query of value_id, idx, score and value, in its order:
// each text as its length in bytes, ':' and the bytes.
#define KVO_SQLITE_PACKED_RECORDS                                                           \
    "coalesce(group_concat(printf('%d:%s%d:%s%d:%s%d:%s', length(CAST(value_id AS BLOB)), " \
    "value_id, length(CAST(idx AS BLOB)), idx, length(CAST(score AS BLOB)), score, "        \
    "length(CAST(value AS BLOB)), value), ''), '')"

namespace kvo::service {

class SqliteFleetRows {
  public:
    // After the report's system_reports and system_records rows are in; a report without a
    // computer id belongs to no machine and changes nothing.
    static void Store(SqliteConnection& c, std::int64_t report_id, const std::string& computer_id,
                      const std::vector<ReportedRecord>& records);

    // The records as KVO_SQLITE_PACKED_RECORDS packs them.
    static std::string Pack(const std::vector<ReportedRecord>& records);

    // Each record of packed records, as value id, index, score and value; throws on a text
    // that is not packed records.
    using Record = std::function<void(std::string_view value_id, std::string_view index,
                                      std::string_view score, std::string_view value)>;
    static void Unpack(std::string_view packed, const Record& each);
};

}  // namespace kvo::service
