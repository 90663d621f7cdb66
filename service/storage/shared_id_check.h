// The check, one statement per backend, that flags a computer id two machines report under (a
// disk image cloned onto several machines): a system report whose stable values
// (kvo::values::kStableValues) disagree with the same id's previous report, received a day before
// it or less, by at least kvo::values::kSharedIdWeight raises the machine's "shared-id" flag in
// fleet_flags. Only a report that changed something can disagree, so it runs after MachineChanges
// in the transaction that stores the report, when that made change events (on PostgreSQL the
// statement reads nothing otherwise), and the report that raises the flag loses its events; a
// flagged machine's later reports make none.
#pragma once

#include <string>

namespace kvo::service {

class SharedIdCheck {
  public:
    // ?1 the new report's id, ?2 its computer id, ?3 StableValuesJson(), ?4 the weight.
    static const char* SqliteStatement();
    // $1 the computer id, $2 StableValuesList(), $3 the weight; the report is the reports
    // sequence's current value, as for the report's other rows.
    static const char* PostgresStatement();
    // The events of the report that raised the flag go: ?1 the report's id (SQLite, run when
    // the check raised it); $1 the computer id (PostgreSQL, always run).
    static const char* SqliteDropEvents();
    static const char* PostgresDropEvents();
    static const std::string& StableValuesJson();  // [["71209",2],["71061",1],...]
    static const std::string& StableValuesList();  // 71209:2,71061:1,...
};

}  // namespace kvo::service
