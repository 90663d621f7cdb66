// The check, one statement per backend, that flags a computer id two machines report under (a
// disk image cloned onto several machines): a system report whose stable values
// (kvo::values::kStableValues) disagree with the same id's previous report, received a day before
// it or less, by at least kvo::values::kSharedIdWeight raises the machine's "shared-id" flag in
// fleet_flags. It runs before MachineChanges in the transaction that stores the report, and a
// flagged machine's reports make no change events.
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
    static const std::string& StableValuesJson();  // [["71209",2],["71061",1],...]
    static const std::string& StableValuesList();  // 71209:2,71061:1,...
};

}  // namespace kvo::service
