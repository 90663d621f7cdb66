/*
 * Answers the fleet view's questions from PostgreSQL tables. Each read opens a Snapshot, so its
 * several queries see one state of the database, and copies the rows into plain structs before the
 * connection goes back to the pool; LatestSystems instead passes rows on in batches. PutLabel is
 * the one writer and runs its own transaction. Times leave the database as fixed-width UTC text,
 * and computer ids are paged in byte order, on which the `after` cursor depends.
 */
#include "postgres_fleet_store.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>

#include "fleet_system_batches.h"

namespace kvo::service {

namespace {

using Param = PostgresConnection::Param;
using Result = PostgresConnection::Result;

// Value ids are digits; a list travels as one text, split by the server.
std::string IdList(const std::vector<std::string>& ids) {
    // The ids "12" and "40" give "12,40". An empty list gives an empty text, which string_to_array
    // splits into no elements, so no value matches.
    std::string list;
    for (const std::string& id : ids) {
        list += (list.empty() ? "" : ",") + id;
    }
    return list;
}

// `column` must be a string literal, as the pieces are joined at compile time. The result has a
// fixed width with the largest unit first, so comparing two such texts compares their times.
#define KVO_UTC(column) \
    "to_char(" column " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

constexpr const char* kShownValues =
    "SELECT value_id, value FROM fleet_values WHERE computer_id = $1::text "
    "AND value_id = ANY(string_to_array($2::text, ',')) ORDER BY position";

std::map<std::string, std::string> ShownValues(PostgresConnection& c,
                                               const std::string& computer_id,
                                               const std::vector<std::string>& shown) {
    const Result values = c.Run(kShownValues, {computer_id, IdList(shown)});
    std::map<std::string, std::string> found;
    for (int row = 0; row < values.Rows(); ++row) {
        // emplace leaves an existing entry alone, and the rows come by position, so the first
        // instance wins: with "A" and then "B" under one id, "A" is shown.
        found.emplace(values.Text(row, 0), values.Text(row, 1));
    }
    return found;
}

// The machine's name and flags, which a list shows beside its values.
void AddNameAndFlags(PostgresConnection& c, FleetMachine& machine) {
    // One round trip fetches both kinds of row, told apart by their first column, so their order
    // does not matter. A machine without a label keeps its empty name.
    const Result extras = c.Run(
        "SELECT 'name', name FROM machine_labels WHERE computer_id = $1::text "
        "UNION ALL SELECT 'flag', flag FROM fleet_flags WHERE computer_id = $1::text",
        {machine.computer_id});
    for (int row = 0; row < extras.Rows(); ++row) {
        if (extras.Text(row, 0) == "name") {
            machine.name = extras.Text(row, 1);
        } else {
            machine.flags.push_back(extras.Text(row, 1));
        }
    }
}

std::vector<FleetMachine> WithValues(PostgresConnection& c, std::vector<FleetMachine> machines,
                                     const std::vector<std::string>& shown) {
    // Every machine costs two queries, so a page of 50 runs 100 of them. That stays bounded
    // because callers pass one page, never the whole fleet.
    for (FleetMachine& machine : machines) {
        machine.values = ShownValues(c, machine.computer_id, shown);
        AddNameAndFlags(c, machine);
    }
    return machines;
}

// Runs in the caller's transaction: Machine reads the label from its snapshot, and PutLabel reads
// back what it has just written but not yet committed.
std::optional<FleetLabel> ReadLabel(PostgresConnection& c, const std::string& computer_id) {
    const Result label = c.Run("SELECT name, notes, " KVO_UTC(
                                   "updated") " FROM machine_labels WHERE computer_id = $1::text",
                               {computer_id});
    if (label.Rows() == 0) {
        return std::nullopt;
    }
    FleetLabel found{label.Text(0, 0), label.Text(0, 1), {}, label.Text(0, 2)};
    const Result tags =
        c.Run("SELECT tag FROM machine_tags WHERE computer_id = $1::text ORDER BY position",
              {computer_id});
    for (int row = 0; row < tags.Rows(); ++row) {
        found.tags.push_back(tags.Text(row, 0));
    }
    return found;
}

}  // namespace

// A leased connection inside one read-only repeatable-read transaction.
class PostgresFleetStore::Snapshot {
  public:
    // If BEGIN throws, the destructor does not run, but the lease is already a complete member and
    // is still released.
    explicit Snapshot(PostgresPool& pool) : lease_(pool) {
        lease_->Execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    }
    // An exception must not leave the destructor, which may be running because a query threw.
    // After a failed query PostgreSQL treats this COMMIT as a rollback. Ending the transaction
    // also ends any SET LOCAL, so a search's timeout does not follow the connection to its next
    // user.
    ~Snapshot() {
        try {
            lease_->Execute("COMMIT");
        } catch (const std::exception&) {
            // A connection left mid-transaction is closed by the pool, not reused.
        }
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    PostgresConnection& operator*() { return *lease_; }

  private:
    PostgresPool::Lease lease_;
};

PostgresFleetStore::PostgresFleetStore(std::string conninfo, std::size_t connections,
                                       PostgresConnection::Deadline deadline)
    : pool_(std::move(conninfo), connections, deadline) {}

FleetSummary PostgresFleetStore::Summary(const std::string& day_ago) {
    Snapshot read(pool_);
    PostgresConnection& c = *read;
    FleetSummary summary;
    summary.machines = c.Run("SELECT count(*) FROM fleet_machines").Integer(0, 0);
    const Result types = c.Run("SELECT type, count(*), " KVO_UTC("min(received)") ", " KVO_UTC(
        "max(received)") " FROM reports GROUP BY type");
    for (int row = 0; row < types.Rows(); ++row) {
        summary.reports[StoredReportKind(types.Text(row, 0))] = types.Integer(row, 1);
        // An empty text sorts before every time, so the earliest needs its own check for "none
        // yet", while the maximum below works from empty as it is.
        if (summary.first_report.empty() || types.Text(row, 2) < summary.first_report) {
            summary.first_report = types.Text(row, 2);
        }
        summary.last_report = std::max(summary.last_report, types.Text(row, 3));
    }
    summary.reports_last_day =
        c.Run("SELECT count(*) FROM reports WHERE received >= $1::text::timestamptz", {day_ago})
            .Integer(0, 0);
    return summary;
}

namespace {

// As on SQLite: the machines after the page's start are probed in order first, kFirstProbes
// of them and then the rest of kProbed while at least one in kRare holds the text, so a common
// text fills the page from them; the trigram index finds the rest. lower(text) LIKE '%TEXT%'
// is what pg_trgm's index answers; it means strpos(lower(text), TEXT).
constexpr std::int64_t kFirstProbes = 100;
// One match in this many probed machines is the least that keeps the walk going.
constexpr std::int64_t kRare = 100;
constexpr std::int64_t kProbed = 1000;
// The "C" collation orders by bytes whatever the database's locale. The comparison and the ORDER
// BY must both use it, or a page could skip or repeat machines.
constexpr const char* kAllMachines =
    "SELECT computer_id, " KVO_UTC("last_seen") " FROM fleet_machines "
    "WHERE computer_id COLLATE \"C\" > $1::text ORDER BY computer_id COLLATE \"C\" "
    "LIMIT $2::int8";
// Machines that do not match are returned too, with 0 in the third column, so the caller knows how
// far the walk came and what share matched.
constexpr const char* kWalk =
    "SELECT computer_id, " KVO_UTC("last_seen") ", EXISTS (SELECT 1 "
    "FROM fleet_search_texts t WHERE t.computer_id = m.computer_id AND lower(t.text) LIKE "
    "$3::text)::int4 FROM fleet_machines m WHERE computer_id COLLATE \"C\" > $1::text "
    "ORDER BY computer_id COLLATE \"C\" LIMIT $2::int8";
// Takes the same kind of start as the walk, so it can carry on from the last machine probed.
constexpr const char* kSearch =
    "SELECT computer_id, " KVO_UTC("last_seen") " FROM fleet_machines "
    "WHERE computer_id COLLATE \"C\" > $1::text AND computer_id IN "
    "(SELECT computer_id FROM fleet_search_texts WHERE lower(text) LIKE $2::text) "
    "ORDER BY computer_id COLLATE \"C\" LIMIT $3::int8";

// '%TEXT%' with LIKE's own characters escaped.
std::string Containing(const std::string& text) {
    // The text 50%_a becomes %50\%\_a%, so the percent sign and the underscore match only
    // themselves. The backslash is LIKE's default escape and therefore has to be escaped as well.
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + '%';
}

}  // namespace

std::vector<FleetMachine> PostgresFleetStore::Machines(const FleetMachineQuery& query) {
    Snapshot read(pool_);
    PostgresConnection& c = *read;
    // An active filter can sort by something other than the computer id, so `after` has no meaning
    // here; Build gets the filter with its offset, and the search text with it.
    if (query.filter.Active()) {
        std::vector<std::string> texts;
        const std::string sql =
            FleetMachineFilterSql::Build(query.filter, query.text, query.limit,
                                         FleetMachineFilterSql::Dialect::kPostgres, texts);
        // SET takes no bound parameters, so the number is written into the statement; it is a
        // constant, and PostgreSQL reads a bare number as milliseconds. LOCAL limits it to this
        // transaction.
        c.Execute(
            ("SET LOCAL statement_timeout = " + std::to_string(kSearchDeadline.count())).c_str());
        const auto started = std::chrono::steady_clock::now();
        std::vector<FleetMachine> found;
        try {
            const Result filtered = c.RunBuilt(sql, {texts.begin(), texts.end()});
            for (int row = 0; row < filtered.Rows(); ++row) {
                found.push_back({filtered.Text(row, 0), filtered.Text(row, 1), {}, {}, {}});
            }
        } catch (const std::runtime_error&) {
            // The clock tells a timeout from other failures: an error after 300 ms is passed on
            // unchanged, one after 2000 ms or more becomes FleetDeadlineExceeded.
            if (std::chrono::steady_clock::now() - started >= kSearchDeadline) {
                throw FleetDeadlineExceeded(TooLong("the machine list"));
            }
            throw;
        }
        return WithValues(c, std::move(found), query.shown);
    }
    std::string text = query.text;
    // LIKE minds case and the queries lower only the stored text, so the pattern has to arrive in
    // lower case.
    for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    const std::string pattern = Containing(text);
    std::vector<FleetMachine> found;
    // A plain listing gets no statement timeout; only a search does.
    if (!text.empty()) {
        c.Execute(
            ("SET LOCAL statement_timeout = " + std::to_string(kSearchDeadline.count())).c_str());
    }
    // Started once for all the stages, so the time of both walks and the index search adds up.
    const auto started = std::chrono::steady_clock::now();
    try {
        if (text.empty()) {
            const Result all =
                c.Run(kAllMachines, {query.after, Param(static_cast<std::int64_t>(query.limit))});
            for (int row = 0; row < all.Rows(); ++row) {
                found.push_back({all.Text(row, 0), all.Text(row, 1), {}, {}, {}});
            }
            return WithValues(c, std::move(found), query.shown);
        }
        // `probed_to` is the last machine looked at, whether it matched or not; it starts at the
        // page's cursor and moves on with each stage.
        std::string probed_to = query.after;
        std::int64_t probed = 0;
        std::int64_t matched = 0;
        // The stages ask for 100 machines and then 900, which makes kProbed together.
        for (const std::int64_t stage : {kFirstProbes, kProbed - kFirstProbes}) {
            const Result walk = c.Run(kWalk, {probed_to, Param(stage), pattern});
            // Rows after the page is full are left unread. That does not distort the share of
            // matches, since a full page returns before the share is used.
            for (int row = 0; row < walk.Rows() && found.size() < query.limit; ++row) {
                if (walk.Integer(row, 2) != 0) {
                    ++matched;
                    found.push_back({walk.Text(row, 0), walk.Text(row, 1), {}, {}, {}});
                }
            }
            probed += walk.Rows();
            // Fewer rows than asked for means the fleet has ended: 60 rows for a stage of 100
            // leave no machine for the index search to find. Past this point the walk has at least
            // one row, which the next line needs.
            if (found.size() == query.limit || walk.Rows() < stage) {
                return WithValues(c, std::move(found), query.shown);
            }
            // The next query starts after this machine, so none is examined or listed twice.
            probed_to = walk.Text(walk.Rows() - 1, 0);
            // After the first 100 machines, no match gives 0 < 100 and the walk stops; a single
            // match gives 100 < 100, which is false, so the next 900 are walked.
            if (matched * kRare < probed) {
                break;
            }
        }
        // Asks only for what the page still lacks: with a limit of 50 and 3 found, 47. These
        // machines all come after the probed ones, so appending them keeps the order.
        const Result rest = c.Run(
            kSearch,
            {probed_to, pattern, Param(static_cast<std::int64_t>(query.limit - found.size()))});
        for (int row = 0; row < rest.Rows(); ++row) {
            found.push_back({rest.Text(row, 0), rest.Text(row, 1), {}, {}, {}});
        }
    } catch (const std::runtime_error&) {
        if (std::chrono::steady_clock::now() - started >= kSearchDeadline) {
            throw FleetDeadlineExceeded("the search took longer than " +
                                        std::to_string(kSearchDeadline.count()) + " ms");
        }
        throw;
    }
    return WithValues(c, std::move(found), query.shown);
}

std::optional<FleetMachineDetail> PostgresFleetStore::Machine(
    const std::string& computer_id, const std::vector<std::string>& shown) {
    Snapshot read(pool_);
    PostgresConnection& c = *read;
    const Result machine =
        c.Run("SELECT " KVO_UTC("last_seen") " FROM fleet_machines WHERE computer_id = $1::text",
              {computer_id});
    // An unknown machine is told from one without data by its missing row, before anything else is
    // read.
    if (machine.Rows() == 0) {
        return std::nullopt;
    }
    FleetMachineDetail detail;
    // `values` holds only the first instance of the ids in `shown`, while `records` below takes
    // every instance of every value.
    detail.machine = {computer_id, machine.Text(0, 0), ShownValues(c, computer_id, shown), {}, {}};
    AddNameAndFlags(c, detail.machine);
    detail.label = ReadLabel(c, computer_id);
    const Result flags = c.Run("SELECT flag, " KVO_UTC("raised")
                               ", report_id, previous_report_id FROM fleet_flags "
                               "WHERE computer_id = $1::text ORDER BY flag",
                               {computer_id});
    for (int row = 0; row < flags.Rows(); ++row) {
        detail.flags.push_back(
            {flags.Text(row, 0), flags.Text(row, 1), flags.Integer(row, 2), flags.Integer(row, 3)});
    }
    const Result records = c.Run(
        "SELECT value_id, idx, score, value FROM fleet_values WHERE computer_id = $1::text "
        "ORDER BY position",
        {computer_id});
    for (int row = 0; row < records.Rows(); ++row) {
        detail.records.push_back({records.Text(row, 0), records.Text(row, 1), records.Text(row, 2),
                                  records.Text(row, 3)});
    }
    // Test reports are reached through the machine's sessions, the other two kinds by its computer
    // id. The outer IN lists a report once even if several branches name it, and only the 500
    // highest ids are kept.
    const Result history = c.Run(
        "SELECT id, " KVO_UTC("received") ", type FROM reports WHERE id IN ("
        "SELECT report_id FROM sessions WHERE computer_id = $1::text "
        "UNION ALL SELECT report_id FROM system_reports WHERE computer_id = $1::text "
        "UNION ALL SELECT report_id FROM tests WHERE session_id IN "
        "(SELECT session_id FROM sessions WHERE computer_id = $1::text)) "
        "ORDER BY id DESC LIMIT 500",
        {computer_id});
    for (int row = 0; row < history.Rows(); ++row) {
        detail.history.push_back({history.Integer(row, 0), history.Text(row, 1),
                                  StoredReportKind(history.Text(row, 2))});
    }
    // The rows belong to one machine, so each outcome counts 1.
    const Result tests = c.Run(
        "SELECT test_id, level_min, level_rec, level_opt FROM fleet_tests "
        "WHERE computer_id = $1::text ORDER BY test_id COLLATE \"C\"",
        {computer_id});
    for (int row = 0; row < tests.Rows(); ++row) {
        detail.latest_tests.push_back(
            {tests.Text(row, 0), {tests.Text(row, 1), tests.Text(row, 2), tests.Text(row, 3)}, 1});
    }
    return detail;
}

// One transaction; the machine's row lock orders two operators writing its label at once.
std::optional<FleetLabel> PostgresFleetStore::PutLabel(const std::string& computer_id,
                                                       const FleetLabel& label) {
    // A plain lease and not a Snapshot, whose transaction is read only.
    PostgresPool::Lease lease(pool_);
    PostgresConnection& c = *lease;
    c.Execute("BEGIN");
    try {
        // The machine's row is locked because a label row may not exist yet. A second writer waits
        // here until the first commits, then replaces that label whole, so the two never mix.
        if (c.Run("SELECT 1 FROM fleet_machines WHERE computer_id = $1::text FOR UPDATE",
                  {computer_id})
                .Rows() == 0) {
            c.Execute("ROLLBACK");
            return std::nullopt;
        }
        // A label is replaced, not merged, so everything of the old one goes first. The `AND
        // label` condition spares the machine's other search texts, which do not come from its
        // label. For an empty label these deletions are all the work.
        for (const char* sql :
             {"DELETE FROM machine_labels WHERE computer_id = $1::text",
              "DELETE FROM machine_tags WHERE computer_id = $1::text",
              "DELETE FROM fleet_search_texts WHERE computer_id = $1::text AND label"}) {
            c.Run(sql, {computer_id});
        }
        if (!label.Empty()) {
            c.Run("INSERT INTO machine_labels VALUES ($1::text, $2::text, $3::text, now())",
                  {computer_id, label.name, label.notes});
            // Positions count from 0 in the order given, and ReadLabel sorts by them, which is how
            // tags keep their order.
            std::int64_t position = 0;
            for (const std::string& tag : label.tags) {
                c.Run("INSERT INTO machine_tags VALUES ($1::text, $2::int8, $3::text)",
                      {computer_id, Param(position++), tag});
            }
            // Each text gets a row of its own, so a search has to match within one tag, the name
            // or the notes, not across two of them.
            std::vector<std::string> texts = label.tags;
            texts.push_back(label.name);
            texts.push_back(label.notes);
            for (const std::string& text : texts) {
                if (!text.empty()) {
                    c.Run("INSERT INTO fleet_search_texts VALUES ($1::text, $2::text, true)",
                          {computer_id, text});
                }
            }
        }
        // Read before COMMIT, while the row lock still keeps other writers out, so the result is
        // this call's label with the time the database gave it.
        std::optional<FleetLabel> stored = ReadLabel(c, computer_id);
        c.Execute("COMMIT");
        // A removed label leaves no row to read, yet the machine exists; the empty label keeps
        // that apart from the nullopt for an unknown machine.
        return stored ? stored : FleetLabel{};
    } catch (...) {
        // A failing rollback is swallowed so that the caller gets the first error and not this
        // one.
        try {
            c.Execute("ROLLBACK");
        } catch (const std::exception&) {
            // A connection that cannot roll back is closed by the pool, not reused.
        }
        throw;
    }
}

std::vector<FleetTestOutcome> PostgresFleetStore::TestOutcomes() {
    Snapshot read(pool_);
    // Each combination of the three results is a group: 30 machines with Pass, Pass, Fail and 5
    // with Pass, Fail, Fail give two entries for that test.
    const Result outcomes = (*read).Run(
        "SELECT test_id, level_min, level_rec, level_opt, count(*) FROM fleet_tests "
        "GROUP BY test_id, level_min, level_rec, level_opt");
    std::vector<FleetTestOutcome> found;
    found.reserve(static_cast<std::size_t>(outcomes.Rows()));
    for (int row = 0; row < outcomes.Rows(); ++row) {
        found.push_back({outcomes.Text(row, 0),
                         {outcomes.Text(row, 1), outcomes.Text(row, 2), outcomes.Text(row, 3)},
                         outcomes.Integer(row, 4)});
    }
    return found;
}

namespace {

// Changes fills FleetChange by position, so the columns must stay in the order of its fields. A
// missing old or new value becomes an empty text.
#define KVO_CHANGE_COLUMNS \
    "SELECT id, computer_id, report_id, previous_report_id, " KVO_UTC("received") ", value_id, " \
    "idx, change, coalesce(old_value, ''), coalesce(new_value, '') FROM change_events "
constexpr const char* kMachineChanges = KVO_CHANGE_COLUMNS
    "WHERE computer_id = $1::text AND id < $2::int8 ORDER BY id DESC LIMIT $3::int8";
// nullif turns an empty bound into NULL before the cast, which would fail on an empty text, and
// coalesce then opens that side to infinity. `until` is $5 although it stands second, so the
// argument list must follow the numbers and not the order of the text.
constexpr const char* kFleetChanges = KVO_CHANGE_COLUMNS
    "WHERE received >= coalesce(nullif($1::text, '')::timestamptz, '-infinity') "
    "AND received < coalesce(nullif($5::text, '')::timestamptz, 'infinity') "
    "AND ($2::text = '' OR value_id = $2::text) AND id < $3::int8 ORDER BY id DESC LIMIT $4::int8";
#undef KVO_CHANGE_COLUMNS

}  // namespace

std::vector<FleetChange> PostgresFleetStore::Changes(const FleetChangeQuery& query) {
    Snapshot read(pool_);
    // Both queries ask for ids below this one. 0 becomes the largest value and so starts at the
    // newest change; 120 goes on with 119 and older.
    const std::int64_t before = query.after == 0 ? INT64_MAX : query.after;
    const auto limit = static_cast<std::int64_t>(query.limit);
    // Only the fleet query takes `since`, `until` and `value_id`; naming a machine selects by
    // machine and cursor alone.
    const Result rows =
        query.computer_id.empty()
            ? (*read).Run(kFleetChanges, {query.since, query.value_id, before, limit, query.until})
            : (*read).Run(kMachineChanges, {query.computer_id, before, limit});
    std::vector<FleetChange> changes;
    changes.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        changes.push_back({rows.Integer(row, 0), rows.Text(row, 1), rows.Integer(row, 2),
                           rows.Integer(row, 3), rows.Text(row, 4), rows.Text(row, 5),
                           rows.Text(row, 6), rows.Text(row, 7), rows.Text(row, 8),
                           rows.Text(row, 9)});
    }
    return changes;
}

std::vector<FleetTrendRow> PostgresFleetStore::TestTrend(const std::string& test_id,
                                                         const std::string& from,
                                                         const std::string& to) {
    Snapshot read(pool_);
    // Days before `from` all get the empty day and are summed per combination of results: +5 and
    // -2 on two earlier days become one row of 3. The empty text sorts first, so this starting
    // level precedes the daily changes. The cast is needed because a sum of int8 is numeric in
    // PostgreSQL.
    const Result rows = (*read).Run(
        "SELECT CASE WHEN day < $2::text::date THEN '' ELSE to_char(day, 'YYYY-MM-DD') END AS d, "
        "level_min, level_rec, level_opt, sum(machines)::int8 FROM trend_test_days "
        "WHERE test_id = $1::text AND day <= $3::text::date "
        "GROUP BY d, level_min, level_rec, level_opt ORDER BY d",
        {test_id, from, to});
    std::vector<FleetTrendRow> found;
    found.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        found.push_back({rows.Text(row, 0),
                         {rows.Text(row, 1), rows.Text(row, 2), rows.Text(row, 3)},
                         rows.Integer(row, 4)});
    }
    return found;
}

FleetValuesAsOf PostgresFleetStore::ValueCountsAsOf(const std::string& value_id,
                                                    const std::string& day) {
    Snapshot read(pool_);
    // The roll-up holds daily changes, so summing up to `day` gives that day's level. A value that
    // gained 4 machines and later lost 4 sums to 0 and is dropped by HAVING. Rows with an empty
    // value id carry the number of systems, fetched along with the value asked for.
    const Result rows = (*read).Run(
        "SELECT value_id, value, sum(machines)::int8 FROM trend_value_days "
        "WHERE value_id IN ($1::text, '') AND day <= $2::text::date GROUP BY value_id, value "
        "HAVING sum(machines) > 0",
        {value_id, day});
    FleetValuesAsOf found;
    for (int row = 0; row < rows.Rows(); ++row) {
        if (rows.Text(row, 0).empty()) {
            found.systems = rows.Integer(row, 2);
        } else {
            found.counts.emplace_back(rows.Text(row, 1), rows.Integer(row, 2));
        }
    }
    return found;
}

std::int64_t PostgresFleetStore::SystemCount() {
    Snapshot read(pool_);
    return (*read)
        .Run("SELECT count(*) FROM fleet_machines WHERE system_report_id IS NOT NULL")
        .Integer(0, 0);
}

std::vector<std::pair<std::string, std::int64_t>> PostgresFleetStore::ValueCounts(
    const std::string& value_id) {
    Snapshot read(pool_);
    // DISTINCT counts a machine once for a value it holds in several instances. A machine with two
    // different values counts under both, so the counts can add up to more than SystemCount.
    const Result counts = (*read).Run(
        "SELECT value, count(DISTINCT computer_id) FROM fleet_values WHERE value_id = $1::text "
        "GROUP BY value",
        {value_id});
    std::vector<std::pair<std::string, std::int64_t>> found;
    found.reserve(static_cast<std::size_t>(counts.Rows()));
    for (int row = 0; row < counts.Rows(); ++row) {
        found.emplace_back(counts.Text(row, 0), counts.Integer(row, 1));
    }
    return found;
}

void PostgresFleetStore::LatestSystems(const std::vector<std::string>& value_ids, std::size_t batch,
                                       const SystemBatch& each) {
    // The transaction and its connection stay in use until the last batch, so time spent in `each`
    // holds them both.
    Snapshot read(pool_);
    // The LEFT JOIN keeps a machine that has none of the values asked for, and Row then adds it
    // without records. The order by computer id is what Row's grouping relies on.
    FleetSystemBatches batches(batch, each);
    (*read).Stream(
        "SELECT m.computer_id, v.value_id, v.idx, v.score, v.value FROM fleet_machines m "
        "LEFT JOIN fleet_values v ON v.computer_id = m.computer_id "
        "AND v.value_id = ANY(string_to_array($1::text, ',')) "
        "WHERE m.system_report_id IS NOT NULL "
        "ORDER BY m.computer_id COLLATE \"C\", v.position",
        {IdList(value_ids)}, [&](const Result& row) {
            batches.Row(row.Text(0, 0),
                        {row.Text(0, 1), row.Text(0, 2), row.Text(0, 3), row.Text(0, 4)});
        });
    // Reached only when the stream ends normally; if it throws, the batch still being gathered is
    // not handed on.
    batches.Finish();
}

}  // namespace kvo::service
