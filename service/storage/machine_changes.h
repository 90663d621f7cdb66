// Each machine's change history: the statement, one per backend, that compares a system report
// with the same machine's previous one inside the transaction that stores it and keeps what
// differs as change events (a value instance, by value id and index, added, removed or changed).
// A value whose instances hold the same texts in both reports makes no event, so texts that
// differ only in order do not; nor do the vocabulary's volatile values (kvo::values::kVolatileIds),
// nor any report of a machine flagged "shared-id" (SharedIdCheck).
#pragma once

#include <string>

namespace kvo::service {

class MachineChanges {
  public:
    // ?1 the new report's id, ?2 its computer id, ?3 VolatileIdsJson().
    static const char* SqliteStatement();
    // $1 the computer id, $2 VolatileIdsList(); the report is the reports sequence's current
    // value, as for the report's other rows.
    static const char* PostgresStatement();
    static const std::string& VolatileIdsJson();  // ["71076","71222"]
    static const std::string& VolatileIdsList();  // 71076,71222
};

}  // namespace kvo::service
