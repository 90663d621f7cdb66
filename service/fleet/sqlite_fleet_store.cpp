/*
 * Answers the fleet view's questions from a SQLite file and stores operators' labels in it. Each
 * read method opens a Snapshot, which borrows an idle reader connection or opens a new one, holds
 * one transaction for all the statements of the answer and gives the connection back at the end.
 * The machine list is chosen under a time limit and gets its shown values, names and flags once
 * the page is known. PutLabel alone writes, through a single connection guarded by its own mutex.
 */
#include "sqlite_fleet_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "fleet_system_batches.h"
#include "sqlite_fleet_rows.h"
#include "sqlite_statement.h"

namespace kvo::service {

namespace {

// Value ids travel as one JSON array bound to json_each, so a list needs no SQL text of its own.
std::string JsonList(const std::vector<std::string>& list) {
    // Two ids give ["ram.size","cpu.count"]. The dump throws on text that is not UTF-8.
    return nlohmann::json(list).dump();
}

}  // namespace

// A pooled connection inside one read transaction, so the parts of an answer agree.
class SqliteFleetStore::Snapshot {
  public:
    explicit Snapshot(SqliteFleetStore& store) : store_(store) {
        {
            // The lock covers only the list of idle connections. A new one is opened after it is
            // released, so a slow open does not hold up other readers.
            const std::lock_guard lock(store_.idle_mutex_);
            if (!store_.idle_.empty()) {
                connection_ = std::move(store_.idle_.back());
                store_.idle_.pop_back();
            }
        }
        if (!connection_) {
            connection_ = std::make_unique<Connection>(store_.file_, Connection::kReader);
        }
        // A plain BEGIN reads nothing yet: SQLite fixes the state at the first SELECT, and later
        // statements see that same state. If this throws, the destructor does not run and the
        // connection is dropped, not pooled.
        connection_->Execute("BEGIN");
    }
    // Statements declared after the snapshot are destroyed before it, so they are finished when
    // the transaction ends and before another thread can take the connection. The methods below
    // rely on that order of declaration.
    ~Snapshot() {
        // sqlite3_exec returns its error instead of throwing, which a destructor must not do.
        sqlite3_exec(connection_->db(), "COMMIT", nullptr, nullptr, nullptr);
        const std::lock_guard lock(store_.idle_mutex_);
        store_.idle_.push_back(std::move(connection_));
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    SqliteStatement operator()(const char* sql) { return SqliteStatement(*connection_, sql); }
    SqliteStatement Built(const std::string& sql) { return SqliteStatement(*connection_, sql); }
    sqlite3* db() const { return connection_->db(); }

  private:
    SqliteFleetStore& store_;
    std::unique_ptr<Connection> connection_;
};

SqliteFleetStore::SqliteFleetStore(std::filesystem::path file) : file_(std::move(file)) {}

SqliteFleetStore::~SqliteFleetStore() = default;

FleetSummary SqliteFleetStore::Summary(const std::string& day_ago) {
    Snapshot read(*this);
    FleetSummary summary;
    SqliteStatement machines = read("SELECT count(*) FROM fleet_machines");
    summary.machines = machines.Step() ? machines.Integer(0) : 0;
    // The writer keeps the reports counted per hour and type: the last day is its whole hours
    // and, of the hour it starts in, the reports received from its start on.
    SqliteStatement types = read("SELECT type, sum(reports) FROM report_hours GROUP BY type");
    while (types.Step()) {
        summary.reports[StoredReportKind(types.Text(0))] = types.Integer(1);
    }
    // Two subqueries, since SQLite can answer a lone min() or max() from one end of an index, but
    // not both in one SELECT.
    SqliteStatement times =
        read("SELECT (SELECT min(received) FROM reports), (SELECT max(received) FROM reports)");
    if (times.Step()) {
        summary.first_report = times.Text(0);
        summary.last_report = times.Text(1);
    }
    // For a start at 13:20 the first 13 characters end in "13": later hours come from
    // report_hours, and hour 13 itself is counted from reports. ";" follows ":" in ASCII, so the
    // hour plus ";" lies just past every time that goes on with ":".
    SqliteStatement recent = read(
        "SELECT (SELECT coalesce(sum(reports), 0) FROM report_hours WHERE hour > substr(?1, 1, "
        "13)) "
        "+ (SELECT count(*) FROM reports WHERE received >= ?1 "
        "AND received < substr(?1, 1, 13) || ';')");
    summary.reports_last_day = recent.Bind(1, day_ago).Step() ? recent.Integer(0) : 0;
    return summary;
}

namespace {

// The first instance of each shown value of one machine.
std::map<std::string, std::string> ShownValues(SqliteStatement& values,
                                               const std::string& computer_id,
                                               const std::vector<std::string>& shown) {
    std::map<std::string, std::string> found;
    values.Bind(1, computer_id).Bind(2, JsonList(shown));
    while (values.Step()) {
        // emplace keeps the entry already there, so of two rows with one value id the one with the
        // lower position stays.
        found.emplace(values.Text(0), values.Text(1));
    }
    return found;
}

constexpr const char* kShownValues =
    "SELECT value_id, value FROM fleet_values WHERE computer_id = ?1 "
    "AND value_id IN (SELECT value FROM json_each(?2)) ORDER BY position";

// The machine's name and flags, which a list shows beside its values.
constexpr const char* kNameAndFlags =
    "SELECT 'name', name FROM machine_labels WHERE computer_id = ?1 "
    "UNION ALL SELECT 'flag', flag FROM fleet_flags WHERE computer_id = ?1";

// Runs two statements for each machine, so it is called on the finished page and not on machines
// that were merely probed. The machine's computer_id has to be set before.
template <typename Read>
void FillShown(Read& read, FleetMachine& machine, const std::vector<std::string>& shown) {
    SqliteStatement values = read(kShownValues);
    machine.values = ShownValues(values, machine.computer_id, shown);
    SqliteStatement extras = read(kNameAndFlags);
    extras.Bind(1, machine.computer_id);
    while (extras.Step()) {
        if (extras.Text(0) == "name") {
            machine.name = extras.Text(1);
        } else {
            machine.flags.push_back(extras.Text(1));
        }
    }
}

}  // namespace

namespace {

// The machines after the page's start are first probed in order, each through its few search
// texts, so a common text fills the page within a few of them; a text that fewer than one in
// kRare of the first kFirstProbes hold, or that has not filled the page after kProbed, is found
// through the trigram index, so a rare text reads only the machines it names. A trigram phrase
// needs three characters; shorter texts are looked for in the search table itself. Either way
// instr() decides, so the index only narrows what is read.
constexpr std::int64_t kFirstProbes = 100;
// Tested again at each probe from the hundredth on: no match in 100 gives 0 < 100 and ends the
// walk. One match gives 100 < 100 and goes on, but without another match probe 101 gives 100 < 101
// and ends it.
constexpr std::int64_t kRare = 100;
constexpr std::int64_t kProbed = 1000;
// The constant 1 stands where kWalk has its match result, so one loop reads both.
constexpr const char* kAllMachines =
    "SELECT computer_id, last_seen, 1 FROM fleet_machines WHERE computer_id > ?1 "
    "ORDER BY computer_id LIMIT ?3";
// Machines that do not match come back too, with 0, so the loop can count them and knows how far
// it has read.
constexpr const char* kWalk =
    "SELECT computer_id, last_seen, EXISTS (SELECT 1 FROM fleet_search_texts t "
    "WHERE t.computer_id = m.computer_id AND instr(lower(t.text), ?2) > 0) "
    "FROM fleet_machines m WHERE computer_id > ?1 ORDER BY computer_id LIMIT ?3";
constexpr const char* kIndexedSearch =
    "SELECT computer_id, last_seen FROM fleet_machines WHERE computer_id > ?1 AND computer_id IN "
    "(SELECT t.computer_id FROM fleet_search s JOIN fleet_search_texts t ON t.id = s.rowid "
    "WHERE fleet_search MATCH ?3 AND instr(lower(t.text), ?2) > 0) "
    "ORDER BY computer_id LIMIT ?4";
constexpr const char* kShortSearch =
    "SELECT computer_id, last_seen FROM fleet_machines WHERE computer_id > ?1 AND computer_id IN "
    "(SELECT computer_id FROM fleet_search_texts WHERE instr(lower(text), ?2) > 0) "
    "ORDER BY computer_id LIMIT ?4";

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): "éa" is three bytes but
// two characters, too short for a trigram.
std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The text as one FTS5 phrase: in double quotes, a double quote doubled.
std::string Phrase(const std::string& text) {
    // The text a"b becomes "a""b". Inside the quotes FTS5 takes words like OR and signs like * as
    // text, not as operators.
    std::string phrase = "\"";
    for (const char c : text) {
        phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return phrase + '"';
}

// Interrupts the connection's statements once the deadline has passed.
class StatementDeadline {
  public:
    StatementDeadline(sqlite3* db, std::chrono::milliseconds within)
        : db_(db), until_(std::chrono::steady_clock::now() + within) {
        // SQLite calls Check about every 1000 steps of its virtual machine and hands it this
        // object's address, so the object must stay in place while registered.
        sqlite3_progress_handler(db_, 1000, &Check, this);
    }
    // The connection goes back to the pool and outlives this object, so the handler must be gone
    // first. Declaring the deadline after the snapshot ensures that.
    ~StatementDeadline() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    StatementDeadline(const StatementDeadline&) = delete;
    StatementDeadline& operator=(const StatementDeadline&) = delete;

    bool passed() const { return passed_; }

  private:
    static int Check(void* self) {
        auto* deadline = static_cast<StatementDeadline*>(self);
        // A non-zero return makes SQLite stop the statement with an interrupt error; passed_ then
        // tells the caller that time ran out.
        deadline->passed_ = std::chrono::steady_clock::now() >= deadline->until_;
        return deadline->passed_ ? 1 : 0;
    }

    sqlite3* db_;
    std::chrono::steady_clock::time_point until_;
    bool passed_ = false;
};

}  // namespace

// A filter is answered by one built statement. Without one, the machines are walked in id order,
// and a second search follows only for a text that the walk did not settle.
std::vector<FleetMachine> SqliteFleetStore::Machines(const FleetMachineQuery& query) {
    Snapshot read(*this);
    if (query.filter.Active()) {
        std::vector<std::string> params;
        const std::string sql = FleetMachineFilterSql::Build(
            query.filter, query.text, query.limit, FleetMachineFilterSql::Dialect::kSqlite, params);
        std::vector<FleetMachine> found;
        const StatementDeadline deadline(read.db(), kSearchDeadline);
        try {
            SqliteStatement filtered = read.Built(sql);
            // Build fills params along with the SQL; SQLite numbers parameters from 1, hence i +
            // 1.
            for (std::size_t i = 0; i < params.size(); ++i) {
                filtered.Bind(static_cast<int>(i + 1), params[i]);
            }
            while (filtered.Step()) {
                found.push_back({filtered.Text(0), filtered.Text(1), {}, {}, {}});
            }
        } catch (const std::runtime_error&) {
            // Once the deadline has passed, the error is reported as FleetDeadlineExceeded; before
            // that, database errors go on unchanged.
            if (deadline.passed()) {
                throw FleetDeadlineExceeded(TooLong("the machine list"));
            }
            throw;
        }
        for (FleetMachine& machine : found) {
            FillShown(read, machine, query.shown);
        }
        return found;
    }
    std::string text = query.text;
    // The SQL compares with lower(t.text), so the text has to be in lower case too. The cast is
    // needed because tolower is undefined for negative char values.
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::vector<FleetMachine> found;
    const StatementDeadline deadline(read.db(), kSearchDeadline);
    try {
        SqliteStatement walk = read(text.empty() ? kAllMachines : kWalk);
        walk.Bind(1, query.after).Bind(3, kProbed);
        if (!text.empty()) {
            walk.Bind(2, text);
        }
        // The last machine probed, matching or not. The second search starts after it, so no
        // machine is listed twice or passed over.
        std::string probed_to = query.after;
        std::int64_t probed = 0;
        std::int64_t matched = 0;
        bool rare = false;
        while (found.size() < query.limit && !rare && walk.Step()) {
            ++probed;
            probed_to = walk.Text(0);
            if (walk.Integer(2) != 0) {
                ++matched;
                found.push_back({walk.Text(0), walk.Text(1), {}, {}, {}});
            }
            rare = probed >= kFirstProbes && matched * kRare < probed;
        }
        // A walk that ended before kProbed without being rare has seen all the machines, so
        // nothing is left to search. With an empty text each probe counts as a match, so rare
        // stays false.
        if (found.size() < query.limit && (rare || probed == kProbed) && !text.empty()) {
            SqliteStatement rest = read(Characters(text) >= 3 ? kIndexedSearch : kShortSearch);
            // kShortSearch has no ?3, but its ?4 makes SQLite count four parameters, so this bind
            // still succeeds.
            rest.Bind(1, probed_to).Bind(2, text).Bind(3, Phrase(text));
            // Only the places still free on the page. These ids all come after the ones found, so
            // the order holds.
            rest.Bind(4, static_cast<std::int64_t>(query.limit - found.size()));
            while (rest.Step()) {
                found.push_back({rest.Text(0), rest.Text(1), {}, {}, {}});
            }
        }
    } catch (const std::runtime_error&) {
        if (deadline.passed()) {
            throw FleetDeadlineExceeded("the search took longer than " +
                                        std::to_string(kSearchDeadline.count()) + " ms");
        }
        throw;
    }
    for (FleetMachine& machine : found) {
        FillShown(read, machine, query.shown);
    }
    return found;
}

namespace {

// The row in machine_labels decides whether a label exists: without it the tags are not read. Read
// is a template parameter so that a snapshot and PutLabel's lambda both fit.
template <typename Read>
std::optional<FleetLabel> ReadLabel(Read& read, const std::string& computer_id) {
    SqliteStatement label =
        read("SELECT name, notes, updated FROM machine_labels WHERE computer_id = ?1");
    if (!label.Bind(1, computer_id).Step()) {
        return std::nullopt;
    }
    FleetLabel found{label.Text(0), label.Text(1), {}, label.Text(2)};
    SqliteStatement tags =
        read("SELECT tag FROM machine_tags WHERE computer_id = ?1 ORDER BY position");
    tags.Bind(1, computer_id);
    while (tags.Step()) {
        found.tags.push_back(tags.Text(0));
    }
    return found;
}

}  // namespace

// An id that is not in fleet_machines gives nullopt before anything else is read.
std::optional<FleetMachineDetail> SqliteFleetStore::Machine(const std::string& computer_id,
                                                            const std::vector<std::string>& shown) {
    Snapshot read(*this);
    SqliteStatement machine = read("SELECT last_seen FROM fleet_machines WHERE computer_id = ?1");
    if (!machine.Bind(1, computer_id).Step()) {
        return std::nullopt;
    }
    FleetMachineDetail detail;
    detail.machine = {computer_id, machine.Text(0), {}, {}, {}};
    FillShown(read, detail.machine, shown);
    detail.label = ReadLabel(read, computer_id);
    SqliteStatement flags = read(
        "SELECT flag, raised, report_id, previous_report_id FROM fleet_flags "
        "WHERE computer_id = ?1 ORDER BY flag");
    flags.Bind(1, computer_id);
    while (flags.Step()) {
        detail.flags.push_back({flags.Text(0), flags.Text(1), flags.Integer(2), flags.Integer(3)});
    }
    SqliteStatement records = read(
        "SELECT value_id, idx, score, value FROM fleet_values WHERE computer_id = ?1 "
        "ORDER BY position");
    records.Bind(1, computer_id);
    while (records.Step()) {
        detail.records.push_back(
            {records.Text(0), records.Text(1), records.Text(2), records.Text(3)});
    }
    // A report belongs to the machine through a session, a system report or a test of one of its
    // sessions. UNION ALL may name a report twice, but IN still returns it once. The 500 highest
    // ids are kept.
    SqliteStatement history = read(
        "SELECT id, received, type FROM reports WHERE id IN ("
        "SELECT report_id FROM sessions WHERE computer_id = ?1 "
        "UNION ALL SELECT report_id FROM system_reports WHERE computer_id = ?1 "
        "UNION ALL SELECT report_id FROM tests WHERE session_id IN "
        "(SELECT session_id FROM sessions WHERE computer_id = ?1)) ORDER BY id DESC LIMIT 500");
    history.Bind(1, computer_id);
    while (history.Step()) {
        detail.history.push_back(
            {history.Integer(0), history.Text(1), StoredReportKind(history.Text(2))});
    }
    SqliteStatement tests = read(
        "SELECT test_id, level_min, level_rec, level_opt FROM fleet_tests "
        "WHERE computer_id = ?1 ORDER BY test_id");
    tests.Bind(1, computer_id);
    while (tests.Step()) {
        detail.latest_tests.push_back(
            {tests.Text(0), {tests.Text(1), tests.Text(2), tests.Text(3)}, 1});
    }
    return detail;
}

// Operators' writes are few and small: one connection of their own, taking the write lock
// between the report writer's batches.
std::optional<FleetLabel> SqliteFleetStore::PutLabel(const std::string& computer_id,
                                                     const FleetLabel& label) {
    // Held to the end, since callers share the connection and therefore its transaction.
    const std::lock_guard lock(writer_mutex_);
    if (!writer_) {
        writer_ = std::make_unique<Connection>(file_, Connection::kWriter);
    }
    Connection& c = *writer_;
    const auto write = [&](const char* sql) { return SqliteStatement(c, sql); };
    // IMMEDIATE takes the write lock before the first read. A plain BEGIN would ask for it only at
    // the first DELETE, which can fail if another connection has written in the meantime.
    c.Execute("BEGIN IMMEDIATE");
    try {
        SqliteStatement known = write("SELECT 1 FROM fleet_machines WHERE computer_id = ?1");
        if (!known.Bind(1, computer_id).Step()) {
            c.Execute("ROLLBACK");
            return std::nullopt;
        }
        // The old label is removed in full and then written anew, so a tag missing from the new
        // one disappears and an empty label just clears. Only search texts with label = 1 go; the
        // machine's other texts stay searchable.
        for (const char* sql :
             {"DELETE FROM machine_labels WHERE computer_id = ?1",
              "DELETE FROM machine_tags WHERE computer_id = ?1",
              "DELETE FROM fleet_search_texts WHERE computer_id = ?1 AND label = 1"}) {
            write(sql).Bind(1, computer_id).Run();
        }
        if (!label.Empty()) {
            write(
                "INSERT INTO machine_labels VALUES "
                "(?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))")
                .Bind(1, computer_id)
                .Bind(2, label.name)
                .Bind(3, label.notes)
                .Run();
            SqliteStatement tag = write("INSERT INTO machine_tags VALUES (?1, ?2, ?3)");
            std::int64_t position = 0;
            for (const std::string& t : label.tags) {
                tag.Bind(1, computer_id).Bind(2, position++).Bind(3, t).Run();
            }
            SqliteStatement text = write(
                "INSERT INTO fleet_search_texts (computer_id, text, label) VALUES (?1, ?2, 1)");
            std::vector<std::string> texts = label.tags;
            texts.push_back(label.name);
            texts.push_back(label.notes);
            // Each text is a row of its own, so a search cannot match across the end of one tag
            // and the start of the next.
            for (const std::string& t : texts) {
                if (!t.empty()) {
                    text.Bind(1, computer_id).Bind(2, t).Run();
                }
            }
        }
        // Read back before COMMIT, so the answer holds the time SQLite set and no other writer's
        // change.
        std::optional<FleetLabel> stored = ReadLabel(write, computer_id);
        c.Execute("COMMIT");
        // An empty label leaves no row to read back. The empty FleetLabel returned then means
        // cleared, as opposed to nullopt for an unknown machine.
        return stored ? stored : FleetLabel{};
    } catch (...) {
        // The result is ignored, so a failed ROLLBACK does not replace the error being rethrown.
        sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Machines with the same three levels on a test share one row: five of them give one outcome with
// the count 5.
std::vector<FleetTestOutcome> SqliteFleetStore::TestOutcomes() {
    Snapshot read(*this);
    SqliteStatement outcomes = read(
        "SELECT test_id, level_min, level_rec, level_opt, count(*) FROM fleet_tests "
        "GROUP BY test_id, level_min, level_rec, level_opt");
    std::vector<FleetTestOutcome> found;
    while (outcomes.Step()) {
        found.push_back({outcomes.Text(0),
                         {outcomes.Text(1), outcomes.Text(2), outcomes.Text(3)},
                         outcomes.Integer(4)});
    }
    return found;
}

namespace {

// The query's since, until and value_id have no effect here. ?4 and ?5 mean the same as in
// kFleetChanges, so Changes binds them once for both.
constexpr const char* kMachineChanges =
    "SELECT id, computer_id, report_id, previous_report_id, received, value_id, idx, change, "
    "coalesce(old_value, ''), coalesce(new_value, '') FROM change_events "
    "WHERE computer_id = ?1 AND id < ?4 ORDER BY id DESC LIMIT ?5";
constexpr const char* kFleetChanges =
    "SELECT id, computer_id, report_id, previous_report_id, received, value_id, idx, change, "
    "coalesce(old_value, ''), coalesce(new_value, '') FROM change_events "
    "WHERE received >= ?2 AND received < ?6 AND (?3 = '' OR value_id = ?3) AND id < ?4 "
    "ORDER BY id DESC LIMIT ?5";

}  // namespace

std::vector<FleetChange> SqliteFleetStore::Changes(const FleetChangeQuery& query) {
    Snapshot read(*this);
    SqliteStatement select = read(query.computer_id.empty() ? kFleetChanges : kMachineChanges);
    if (!query.computer_id.empty()) {
        select.Bind(1, query.computer_id);
    } else {
        // Past every time the storage writes, so an open end still reads a range of the index.
        select.Bind(2, query.since).Bind(3, query.value_id);
        select.Bind(6, query.until.empty() ? std::string("9999") : query.until);
    }
    // Pages run from newest to oldest and hold ids below after; 0 asks for the first page, so the
    // largest integer takes its place.
    select.Bind(4, query.after == 0 ? INT64_MAX : query.after);
    select.Bind(5, static_cast<std::int64_t>(query.limit));
    std::vector<FleetChange> changes;
    while (select.Step()) {
        changes.push_back({select.Integer(0), select.Text(1), select.Integer(2), select.Integer(3),
                           select.Text(4), select.Text(5), select.Text(6), select.Text(7),
                           select.Text(8), select.Text(9)});
    }
    return changes;
}

std::vector<FleetTrendRow> SqliteFleetStore::TestTrend(const std::string& test_id,
                                                       const std::string& from,
                                                       const std::string& to) {
    Snapshot read(*this);
    // Days before from are folded into one row per set of levels with an empty day. With from on
    // day 5, 2 machines on day 3 and 1 on day 4 give a row of 3. The empty day sorts first, so the
    // starting amount precedes the days.
    SqliteStatement rows = read(
        "SELECT CASE WHEN day < ?2 THEN '' ELSE day END AS d, level_min, level_rec, level_opt, "
        "sum(machines) FROM trend_test_days WHERE test_id = ?1 AND day <= ?3 "
        "GROUP BY d, level_min, level_rec, level_opt ORDER BY d");
    rows.Bind(1, test_id).Bind(2, from).Bind(3, to);
    std::vector<FleetTrendRow> found;
    while (rows.Step()) {
        found.push_back(
            {rows.Text(0), {rows.Text(1), rows.Text(2), rows.Text(3)}, rows.Integer(4)});
    }
    return found;
}

// Adds up the day rows until the day asked for, so 3 followed by -1 counts as 2, and HAVING drops
// a value whose sum is 0.
FleetValuesAsOf SqliteFleetStore::ValueCountsAsOf(const std::string& value_id,
                                                  const std::string& day) {
    Snapshot read(*this);
    SqliteStatement rows = read(
        "SELECT value_id, value, sum(machines) FROM trend_value_days "
        "WHERE value_id IN (?1, '') AND day <= ?2 GROUP BY value_id, value "
        "HAVING sum(machines) > 0");
    rows.Bind(1, value_id).Bind(2, day);
    FleetValuesAsOf found;
    while (rows.Step()) {
        // Rows with an empty value_id carry the number of systems, fetched in the same statement
        // as the counts.
        if (rows.Text(0).empty()) {
            found.systems = rows.Integer(2);
        } else {
            found.counts.emplace_back(rows.Text(1), rows.Integer(2));
        }
    }
    return found;
}

// Machines without a system report are left out, so this can be lower than the machine count in
// Summary.
std::int64_t SqliteFleetStore::SystemCount() {
    Snapshot read(*this);
    SqliteStatement count =
        read("SELECT count(*) FROM fleet_machines WHERE system_report_id IS NOT NULL");
    return count.Step() ? count.Integer(0) : 0;
}

// DISTINCT counts a machine once per value: two equal instances count 1, but two different ones
// count in both rows, so the sum can exceed the number of machines.
std::vector<std::pair<std::string, std::int64_t>> SqliteFleetStore::ValueCounts(
    const std::string& value_id) {
    Snapshot read(*this);
    SqliteStatement counts = read(
        "SELECT value, count(DISTINCT computer_id) FROM fleet_values WHERE value_id = ?1 "
        "GROUP BY value");
    counts.Bind(1, value_id);
    std::vector<std::pair<std::string, std::int64_t>> found;
    while (counts.Step()) {
        found.emplace_back(counts.Text(0), counts.Integer(1));
    }
    return found;
}

void SqliteFleetStore::LatestSystems(const std::vector<std::string>& value_ids, std::size_t batch,
                                     const SystemBatch& each) {
    Snapshot read(*this);
    // One row per machine in key order, its records packed.
    SqliteStatement rows =
        read("SELECT computer_id, records FROM fleet_systems ORDER BY computer_id");
    // The snapshot stays open until the last batch, so all batches show one state, and a slow
    // receiver holds the connection that long.
    FleetSystemBatches batches(batch, each);
    while (rows.Step()) {
        const std::string computer_id = rows.Text(0);
        bool found = false;
        SqliteFleetRows::Unpack(rows.View(1), [&](std::string_view value_id, std::string_view index,
                                                  std::string_view score, std::string_view value) {
            if (std::find(value_ids.begin(), value_ids.end(), value_id) != value_ids.end()) {
                batches.Row(computer_id, {std::string(value_id), std::string(index),
                                          std::string(score), std::string(value)});
                found = true;
            }
        });
        if (!found) {
            // A machine with none of the wanted values is still passed on, with an empty record.
            batches.Row(computer_id, {});
        }
    }
    // The last batch may be only partly filled when the rows run out.
    batches.Finish();
}

}  // namespace kvo::service
