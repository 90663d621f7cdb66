// The fleet's daily roll-ups, kept apart from the reports so that prune leaves them: per test and
// level the machines whose latest outcome that day passes, fails or is unknown, and per kept value
// the machines whose latest system that day holds each text. Both are kept as the change per day
// (trend_test_days, trend_value_days), so a day is the sum of the days up to it and a day with no
// report carries the state before it. Storing a report only queues its id (trend_pending, one
// row from a trigger); a roll-up takes the queued reports in batches, each in one transaction,
// against each machine's last known state (trend_outcomes, trend_values). The storage rolls up
// before it prunes, and the fleet view before it reads the roll-ups.
#pragma once

#include <kvo/values.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::service {

class TrendRollup {
  public:
    // The values whose distribution is kept by day: the machine list's key values and the disks.
    static constexpr std::string_view kValues[] = {
        values::Named("cpu.name").id,      values::Named("cpu.count").id,
        values::Named("ram.size").id,      values::Named("os.name").id,
        values::Named("video.chipset").id, values::Named("harddrive.size").id};
    // Reports rolled up per transaction, so the report writer waits for one batch at most.
    static constexpr std::int64_t kBatch = 5000;

    static bool Kept(std::string_view value_id);
    // 1 while reports wait to be rolled up, else 0; the same in both dialects.
    static const char* Waiting();

    struct Step {
        std::string sql;
        bool takes_values;  // binds the kept values' ids as its only parameter
    };
    // Creates the batch's temporary tables if the connection lacks them and empties them.
    static const char* SqliteBegin();
    // Takes up to ?1 (PostgreSQL $1::int8) queued reports into the batch; the rest follow in order.
    static const char* SqliteTake();
    static const std::vector<Step>& SqliteSteps();  // values as ValuesJson()
    static const char* PostgresBegin();
    static const char* PostgresTake();
    static const std::vector<Step>& PostgresSteps();  // values as ValuesList()
    static const std::string& ValuesJson();           // ["71061",...]
    static const std::string& ValuesList();           // 71061,...
};

}  // namespace kvo::service
