// The fleet tables a stored system report changes on SQLite: the machine's row, its latest
// values (fleet_values) and their texts in the search table. Set-wise statements in the report's
// transaction instead of row triggers: a value row that the machine's previous report already had
// at the same position is left as it is, so a machine reporting what it reported before writes
// nothing here, and a new value's search text is indexed once.
#pragma once

#include <cstdint>
#include <string>

#include "sqlite_connection.h"

namespace kvo::service {

class SqliteFleetRows {
  public:
    // After the report's system_reports and system_records rows are in; a report without a
    // computer id belongs to no machine and changes nothing.
    static void Store(SqliteConnection& c, std::int64_t report_id, const std::string& computer_id);
};

}  // namespace kvo::service
