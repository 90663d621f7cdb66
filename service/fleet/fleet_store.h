// What the fleet view reads from the stored reports: each machine's latest system and latest
// outcome per test, as the storage's fleet tables keep them while reports arrive, so no query
// rebuilds them. One implementation per storage backend.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet_machine_filter.h"
#include "storage.h"

namespace kvo::service {

struct FleetSummary {
    std::int64_t machines = 0;
    std::map<ReportKind, std::int64_t> reports;
    std::string first_report;  // UTC, empty without reports
    std::string last_report;
    std::int64_t reports_last_day = 0;
};

struct FleetRecord {
    std::string value_id;
    std::string index;
    std::string score;
    std::string value;
};

struct FleetSystem {
    std::string computer_id;
    std::vector<FleetRecord> records;
};

struct FleetMachine {
    std::string computer_id;
    std::string last_seen;
    std::map<std::string, std::string> values;  // value id -> value of the first instance
    std::string name;                           // the operator's name for it; empty for none
    std::vector<std::string> flags;             // the flags the storage raised, e.g. "shared-id"
};

// What an operator writes about a machine. Tags keep their order; an empty label is none.
struct FleetLabel {
    std::string name;
    std::string notes;
    std::vector<std::string> tags;
    std::string updated;  // UTC, when written; set by the store

    bool Empty() const { return name.empty() && notes.empty() && tags.empty(); }
};

// A flag the storage raised on a machine, with the two reports that raised it.
struct FleetFlag {
    std::string flag;
    std::string raised;  // UTC, when the later report was received
    std::int64_t report_id = 0;
    std::int64_t previous_report_id = 0;
};

struct FleetReportEntry {
    std::int64_t id = 0;
    std::string received;
    ReportKind type = ReportKind::kSession;
};

// Results per level ("Pass", "Fail", "Unknown"; empty when the report had no such level).
struct FleetTestOutcome {
    std::string test_id;
    std::array<std::string, 3> results;  // min, rec, opt
    std::int64_t machines = 0;           // with these results; 1 in a machine's own list
};

struct FleetMachineDetail {
    FleetMachine machine;
    std::vector<FleetRecord> records;            // the latest system, in report order
    std::vector<FleetReportEntry> history;       // newest first
    std::vector<FleetTestOutcome> latest_tests;  // per test
    std::optional<FleetLabel> label;
    std::vector<FleetFlag> flags;
};

// Machines by computer id after `after` (keyset paging), whose id, one of the key values of
// the machine list (cpu.name, cpu.count, ram.size, os.name, video.chipset, any instance) or its
// label's name, notes or a tag contains `text` (without regard to ASCII case; empty matches all).
// The storage keeps those texts in a trigram index, so a search reads only the machines it finds.
struct FleetMachineQuery {
    std::string text;
    std::string after;
    std::size_t limit = 50;
    std::vector<std::string> shown;  // value ids returned in FleetMachine::values
    FleetMachineFilter filter;       // when active, pages by offset instead of `after`
};

// One change of a machine's values between two of its system reports.
struct FleetChange {
    std::int64_t id = 0;
    std::string computer_id;
    std::int64_t report_id = 0;
    std::int64_t previous_report_id = 0;
    std::string received;  // of the report that changed it
    std::string value_id;
    std::string index;
    std::string change;     // "added", "removed" or "changed"
    std::string old_value;  // empty when added
    std::string new_value;  // empty when removed
};

// Changes newest first, older than the event `after` (keyset paging; 0 for the newest): of one
// machine, or of the fleet received from `since` to before `until` (UTC, the storage's text form;
// empty for no bound) and of one value id (empty for all).
struct FleetChangeQuery {
    std::string computer_id;
    std::string since;
    std::string until;
    std::string value_id;
    std::int64_t after = 0;
    std::size_t limit = 50;
};

// A change in the daily roll-up of one test: on `day` (empty: the sum of every day before the
// range asked for), the machines whose latest outcome has these results grew by `machines`.
struct FleetTrendRow {
    std::string day;                     // YYYY-MM-DD, UTC
    std::array<std::string, 3> results;  // min, rec, opt
    std::int64_t machines = 0;
};

// A kept value's distribution as the daily roll-up holds it at the end of a day.
struct FleetValuesAsOf {
    std::vector<std::pair<std::string, std::int64_t>> counts;  // per distinct value: machines
    std::int64_t systems = 0;                                  // machines with a system then
};

// A query that ran past its deadline; the message says which.
class FleetDeadlineExceeded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class FleetStore {
  public:
    // Longest a machine search may take; past it the store throws FleetDeadlineExceeded.
    static constexpr std::chrono::milliseconds kSearchDeadline{2000};
    // What `what` past the deadline says: "the machine list took longer than 2000 ms".
    static std::string TooLong(const std::string& what) {
        return what + " took longer than " + std::to_string(kSearchDeadline.count()) + " ms";
    }

    virtual ~FleetStore() = default;

    // `day_ago` is the UTC time 24 hours back, in the storage's text form.
    virtual FleetSummary Summary(const std::string& day_ago) = 0;
    virtual std::vector<FleetMachine> Machines(const FleetMachineQuery& query) = 0;
    virtual std::optional<FleetMachineDetail> Machine(const std::string& computer_id,
                                                      const std::vector<std::string>& shown) = 0;
    // Per test and results: how many machines' latest report of the test says so.
    virtual std::vector<FleetTestOutcome> TestOutcomes() = 0;
    // Writes the machine's label (an empty one removes it) and returns it as stored; none when
    // the fleet has no such machine.
    virtual std::optional<FleetLabel> PutLabel(const std::string& computer_id,
                                               const FleetLabel& label) = 0;
    // A machine's changes when the query names one, else the fleet's.
    virtual std::vector<FleetChange> Changes(const FleetChangeQuery& query) = 0;
    // The roll-up of a test from `from` to `to` (YYYY-MM-DD): the sum before `from`, then each
    // day's change, in order.
    virtual std::vector<FleetTrendRow> TestTrend(const std::string& test_id,
                                                 const std::string& from,
                                                 const std::string& to) = 0;
    // A value the roll-ups keep (TrendRollup::kValues), at the end of `day`.
    virtual FleetValuesAsOf ValueCountsAsOf(const std::string& value_id,
                                            const std::string& day) = 0;
    // Machines with a latest system.
    virtual std::int64_t SystemCount() = 0;
    // Per distinct value of the id: the machines whose latest system holds it.
    virtual std::vector<std::pair<std::string, std::int64_t>> ValueCounts(
        const std::string& value_id) = 0;
    // Every machine with a latest system, by computer id, with its records of the given value
    // ids in report order, read in one snapshot and handed to `each` `batch` machines at a time,
    // so the fleet is never held whole.
    using SystemBatch = std::function<void(std::vector<FleetSystem>& machines)>;
    virtual void LatestSystems(const std::vector<std::string>& value_ids, std::size_t batch,
                               const SystemBatch& each) = 0;
};

}  // namespace kvo::service
