/*
 * Keeps reports, catalogues, trends and the webhook outbox in one SQLite file. Writes share one
 * writer connection under writer_mutex_; reads borrow connections from a pool and run beside them.
 * New reports reach WriteReports through group_commit_, which stores a batch with its details,
 * change events, outbox events and hourly counts in one transaction. Replacing a catalogue raises
 * a generation number in the same transaction as the rows, and catalogue_ is given the functions
 * that read this number and load the catalogues again. Long jobs, such as pruning and the trend
 * roll-up, take the lock anew for each batch so that reports can get in between.
 */
#include "sqlite_storage.h"

#include <kvo/values.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "machine_changes.h"
#include "outbox_events.h"
#include "schema_migrations.h"
#include "shared_id_check.h"
#include "sqlite_fleet_rows.h"
#include "trend_rollup.h"
#include "utc_time.h"

namespace kvo::service {

// BEGIN IMMEDIATE takes the write lock up front, so a busy database fails here, not half-way.
class SqliteStorage::Transaction {
  public:
    explicit Transaction(Connection& connection) : connection_(connection) {
        connection_.Execute("BEGIN IMMEDIATE");
    }
    // Any way out without a successful commit rolls back. It calls sqlite3_exec directly and
    // ignores the result, because Execute can throw and a destructor must not.
    ~Transaction() {
        if (!committed_) {
            sqlite3_exec(connection_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit() {
        connection_.Execute("COMMIT");
        // Set after COMMIT has succeeded: if that throws, the flag is still false and the
        // destructor rolls back.
        committed_ = true;
    }

  private:
    Connection& connection_;
    bool committed_ = false;
};

// The outbox's own bookkeeping (claims, settlements) is not synced at its commit but with the
// next report's: a power cut may lose the latest of it, and an event is then posted again,
// which its delivery id tells a receiver. So delivering never adds a sync to the reports' own.
class SqliteStorage::UnsyncedTransaction {
  public:
    explicit UnsyncedTransaction(Connection& connection) : connection_(connection) {
        // This comes before the transaction begins because SQLite does not allow the synchronous
        // setting to change inside one.
        connection_.Execute("PRAGMA synchronous=NORMAL");
        transaction_.emplace(connection_);
    }
    ~UnsyncedTransaction() {
        // The transaction has to end first, by its commit or by the rollback here, before the
        // setting can go back to FULL for the next report.
        transaction_.reset();
        sqlite3_exec(connection_.db(), "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    }
    UnsyncedTransaction(const UnsyncedTransaction&) = delete;
    UnsyncedTransaction& operator=(const UnsyncedTransaction&) = delete;

    void Commit() { transaction_->Commit(); }

  private:
    Connection& connection_;
    std::optional<Transaction> transaction_;
};

// A read connection of the pool for as long as it lives; WAL readers do not wait for the writer
// or for each other.
class SqliteStorage::Reader {
  public:
    explicit Reader(SqliteStorage& storage) : storage_(storage) {
        {
            // The lock covers just the look into the pool. A new connection is opened outside it,
            // so a slow open does not hold up other readers, and the pool grows to about as many
            // connections as were in use at once.
            const std::lock_guard lock(storage_.readers_mutex_);
            if (!storage_.idle_readers_.empty()) {
                connection_ = std::move(storage_.idle_readers_.back());
                storage_.idle_readers_.pop_back();
            }
        }
        if (!connection_) {
            connection_ = std::make_unique<Connection>(storage_.file_, Connection::kReader);
        }
    }
    // Statements on this connection must be gone by now, or the next borrower gets a connection
    // still in the middle of a read. Declaring the Reader before its Statements ensures that,
    // since locals are destroyed in reverse order.
    ~Reader() {
        const std::lock_guard lock(storage_.readers_mutex_);
        storage_.idle_readers_.push_back(std::move(connection_));
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Connection& get() { return *connection_; }

  private:
    SqliteStorage& storage_;
    std::unique_ptr<Connection> connection_;
};

namespace {

// The list's element at `index` to be overwritten, added when the list is that short.
template <typename T>
T& Reused(std::vector<T>& list, std::size_t index) {
    // `index` may be at most the list's size. With two elements, index 2 adds a third, while index
    // 0 returns the first with its old contents and buffers.
    if (index == list.size()) {
        list.emplace_back();
    }
    return list[index];
}

// One element of `list` per row of `select`, filled by `fill` over the elements it held.
template <typename T, typename Fill>
void ReadRows(SqliteStatement& select, std::vector<T>& list, const Fill& fill) {
    // If the list held five elements and the query gives three rows, the first three are
    // overwritten and the resize drops the other two; no rows leave an empty list. `fill` must
    // assign each field it is responsible for, since an element may still hold an earlier report's
    // texts.
    std::size_t used = 0;
    while (select.Step()) {
        fill(Reused(list, used++));
    }
    list.resize(used);
}

// SQLite's memory statistics take one process-wide lock around every allocation, which all
// request threads would queue on. Must run before the library initialises.
void ConfigureSqlite() {
    // The static makes this run once, even when several threads construct a storage at the same
    // time.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

// The comma expression configures SQLite before the writer opens, since opening a connection
// initialises the library and sqlite3_config is refused after that. Migrate runs in the body, so
// the schema is current before a caller can use the object.
SqliteStorage::SqliteStorage(const std::filesystem::path& file)
    : file_(file),
      writer_((ConfigureSqlite(), std::make_unique<Connection>(file, Connection::kWriter))),
      catalogue_({[this] { return CatalogueGeneration(); }, [this] { return LoadCatalogue(); }},
                 kCatalogueRefresh),
      group_commit_([this](const auto& reports) { return WriteReports(reports); }) {
    Migrate();
}

SqliteStorage::~SqliteStorage() = default;

// Gives the stored number if there is a version table (0 if that has no row), 1 for a database
// with just the reports table, and 0 for a new file. So a new file gets all the steps, and an
// unversioned one starts with the step from 1 to 2.
int SqliteStorage::SchemaVersion(Connection& c) {
    const auto has_table = [&](std::string_view name) {
        Statement table(c, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
        return table.Bind(1, name).Step();
    };
    if (has_table("schema_version")) {
        Statement version(c, "SELECT version FROM schema_version");
        return version.Step() ? static_cast<int>(version.Integer(0)) : 0;
    }
    // A database of the releases before versioning has the reports table and nothing else.
    return has_table("reports") ? 1 : 0;
}

void SqliteStorage::Migrate() {
    const std::lock_guard lock(writer_mutex_);
    Connection& c = *writer_;
    // The version is read inside the write transaction. If two processes open the same old file,
    // the second waits for the first and then sees the new version, so the steps are not applied
    // twice.
    Transaction transaction(c);
    const auto& migrations = SchemaMigrations::Sqlite();
    const auto steps = migrations.From(SchemaVersion(c));
    // Leaving without a commit rolls back a transaction that changed nothing. The same happens
    // when From throws because the database is newer.
    if (steps.empty()) {
        return;
    }
    for (const auto& step : steps) {
        c.Execute(step.c_str());
    }
    c.Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    // Clearing the table before the insert keeps it at one row, the one SchemaVersion reads.
    c.Execute("DELETE FROM schema_version");
    Statement(c, "INSERT INTO schema_version VALUES (?1)")
        .Bind(1, std::int64_t{migrations.Latest()})
        .Run();
    transaction.Commit();
}

std::int64_t SqliteStorage::AddReport(const Report& report) {
    return group_commit_.Add(report);
}

void SqliteStorage::AddReportAsync(Report report, ReportStored stored) {
    group_commit_.Add(std::move(report), std::move(stored));
}

// Each report in a savepoint of its own, so one that fails leaves the others of the batch in.
std::vector<GroupCommit::Outcome> SqliteStorage::WriteReports(
    const std::vector<const Report*>& reports) {
    const std::lock_guard lock(writer_mutex_);
    Connection& c = *writer_;
    // One transaction for the whole batch means one synced commit however many reports it holds.
    // If that commit fails, none of them is stored and the exception goes to the caller.
    Transaction transaction(c);
    std::vector<GroupCommit::Outcome> outcomes;
    outcomes.reserve(reports.size());
    for (const Report* report : reports) {
        c.Execute("SAVEPOINT report");
        try {
            outcomes.emplace_back(InsertReport(c, *report));
            c.Execute("RELEASE report");
        } catch (const std::exception&) {
            outcomes.emplace_back(std::current_exception());
            // ROLLBACK TO undoes the report's rows but leaves the savepoint open. The RELEASE
            // after it closes it, or the next report's savepoint would nest inside this one.
            c.Execute("ROLLBACK TO report");
            c.Execute("RELEASE report");
        }
    }
    // Empty when no report of the batch could be stored; then there is nothing to queue or count.
    // Otherwise both steps select by id from this one on, which matches just this batch because
    // the write transaction keeps other writers out.
    const std::optional<std::int64_t> first = FirstStored(outcomes);
    const bool filled = first && AddOutboxEvents(c, *first);
    if (first) {
        CountReports(c, *first);
    }
    transaction.Commit();
    // The callback comes after the commit, so whoever it wakes finds the events in the database.
    // writer_mutex_ is still held at this point, so the callback must not wait for work that needs
    // it, such as ClaimDue or Settle.
    if (filled && outbox_filled_) {
        outbox_filled_();
    }
    return outcomes;
}

// The batch's reports took consecutive ids from the first stored one on.
std::optional<std::int64_t> SqliteStorage::FirstStored(
    const std::vector<GroupCommit::Outcome>& outcomes) {
    // Failed reports hold an exception in place of an id and are skipped: outcomes of error, 41,
    // 42 give 41.
    const auto first = std::find_if(outcomes.begin(), outcomes.end(), [](const auto& outcome) {
        return std::holds_alternative<std::int64_t>(outcome);
    });
    if (first == outcomes.end()) {
        return std::nullopt;
    }
    return std::get<std::int64_t>(*first);
}

bool SqliteStorage::AddOutboxEvents(Connection& c, std::int64_t first_id) {
    // Read once, so the events of one batch all carry the same time.
    const std::int64_t now = UnixMilliseconds(std::chrono::system_clock::now());
    int added = 0;
    for (const char* sql : {OutboxEvents::SqliteChanges(), OutboxEvents::SqliteSharedIds(),
                            OutboxEvents::SqliteTestOutcomes()}) {
        Statement(c, sql).Bind(1, first_id).Bind(2, now).Run();
        // sqlite3_changes tells about the latest statement alone, so it has to be added up after
        // each one.
        added += sqlite3_changes(c.db());
    }
    return added > 0;
}

// The first 13 characters of a time such as YYYY-MM-DDTHH:MM:SS run up to the hour. An hour that
// has 5 reports of a type and gets 3 more becomes 8. PruneReports subtracts by the same key, so
// the two expressions must stay alike.
void SqliteStorage::CountReports(Connection& c, std::int64_t first_id) {
    Statement(c,
              "INSERT INTO report_hours SELECT substr(received, 1, 13), type, count(*) "
              "FROM reports WHERE id >= ?1 GROUP BY 1, 2 "
              "ON CONFLICT (hour, type) DO UPDATE SET reports = reports + excluded.reports")
        .Bind(1, first_id)
        .Run();
}

std::int64_t SqliteStorage::InsertReport(Connection& c, const Report& report) {
    Statement insert(c, "INSERT INTO reports (type, document) VALUES (?1, ?2)");
    insert.Bind(1, ReportKindLetter(report.type)).Bind(2, report.document).Run();
    // Read at once, because the inserts of the details below would replace it. The id and the time
    // of receipt are not bound above; the table fills them in.
    const std::int64_t id = sqlite3_last_insert_rowid(c.db());
    InsertReportDetails(c, id, report);
    return id;
}

void SqliteStorage::InsertReportDetails(Connection& c, std::int64_t id, const Report& report) {
    switch (report.type) {
        case ReportKind::kSession:
            Statement(c, "INSERT INTO sessions VALUES (?1, ?2, ?3, ?4)")
                .Bind(1, id)
                .Bind(2, report.session_id)
                .Bind(3, report.computer_id)
                .Bind(4, report.application)
                .Run();
            return;
        case ReportKind::kSystem: {
            Statement(c, "INSERT INTO system_reports VALUES (?1, ?2, ?3)")
                .Bind(1, id)
                .Bind(2, report.session_id)
                .Bind(3, report.computer_id)
                .Run();
            // One compiled statement serves all the records, since Run resets it each time. The
            // position counts from 0 and is what gives the records back in their order when the
            // report is read.
            Statement record(c, "INSERT INTO system_records VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            std::int64_t position = 0;
            for (const auto& r : report.records) {
                record.Bind(1, id).Bind(2, position++).Bind(3, r.id).Bind(4, r.index);
                record.Bind(5, r.score).Bind(6, r.cid).Bind(7, r.value).Run();
            }
            // This reads the report's rows back from reports and system_records, so it has to
            // follow their inserts.
            SqliteFleetRows::Store(c, id, report.computer_id, report.records);
            // Without a computer id there is no earlier report to compare with. The shared-id
            // check then runs just for a report that made change events.
            if (!report.computer_id.empty()) {
                if (InsertChanges(c, id, report)) {
                    CheckSharedId(c, id, report.computer_id);
                }
            }
            return;
        }
        case ReportKind::kTest: {
            Statement(c, "INSERT INTO tests VALUES (?1, ?2, ?3)")
                .Bind(1, id)
                .Bind(2, report.session_id)
                .Bind(3, report.test_id)
                .Run();
            Statement summary(c, "INSERT INTO test_summary VALUES (?1, ?2, ?3, ?4, ?5)");
            std::int64_t position = 0;
            for (const auto& s : report.summary) {
                summary.Bind(1, id).Bind(2, position++).Bind(3, s.level).Bind(4, s.score);
                summary.Bind(5, s.result).Run();
            }
            Statement item(c, "INSERT INTO test_items VALUES (?1, ?2, ?3, ?4, ?5)");
            Statement level(c,
                            "INSERT INTO test_item_levels VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            std::int64_t item_position = 0;
            // The item's position links its levels to it, so it goes up after they are written,
            // while the level position starts again at 0 for each item. The second item's two
            // levels are stored as (1, 0) and (1, 1).
            for (const auto& i : report.items) {
                item.Bind(1, id).Bind(2, item_position).Bind(3, i.id).Bind(4, i.name);
                item.Bind(5, i.value).Run();
                std::int64_t level_position = 0;
                for (const auto& l : i.levels) {
                    level.Bind(1, id).Bind(2, item_position).Bind(3, level_position++);
                    level.Bind(4, l.level).Bind(5, l.description).Bind(6, l.score);
                    level.Bind(7, l.result).Bind(8, l.analysis).Run();
                }
                ++item_position;
            }
            return;
        }
    }
}

// A flagged machine gets no events; true when the report made some.
bool SqliteStorage::InsertChanges(Connection& c, std::int64_t id, const Report& report) {
    // Report ids start at 1, so 0 stands for no earlier report.
    Statement previous(c,
                       "SELECT coalesce((SELECT max(report_id) FROM system_reports "
                       "WHERE computer_id = ?1 AND report_id < ?2), 0), "
                       "EXISTS (SELECT 1 FROM fleet_flags WHERE computer_id = ?1 "
                       "AND flag = 'shared-id')");
    // The select has no FROM, so it gives one row even for an unknown machine. The new report's
    // own system_reports row is already in the table, and the `<` keeps it from being found as its
    // own predecessor.
    previous.Bind(1, report.computer_id).Bind(2, id).Step();
    const std::int64_t previous_id = previous.Integer(0);
    if (previous_id == 0 || previous.Integer(1) != 0) {
        return false;
    }
    std::vector<ReportedRecord> before;
    Statement records(c, "SELECT value_id, idx, value FROM system_records WHERE report_id = ?1");
    records.Bind(1, previous_id);
    while (records.Step()) {
        // Score and cid stay empty: the query does not read them, and an event records neither.
        before.push_back({records.Text(0), records.Text(1), {}, {}, records.Text(2)});
    }
    Statement event(c,
                    "INSERT INTO change_events (computer_id, report_id, previous_report_id, "
                    "received, value_id, idx, change, old_value, new_value) VALUES (?1, ?2, ?3, "
                    "(SELECT received FROM reports WHERE id = ?2), ?4, ?5, ?6, ?7, ?8)");
    bool changed = false;
    for (const ValueChange& change : MachineChanges::Between(before, report.records)) {
        event.Bind(1, report.computer_id).Bind(2, id).Bind(3, previous_id);
        event.Bind(4, change.value_id).Bind(5, change.idx).Bind(6, change.change);
        // A side without a text is stored as NULL, which keeps a missing value apart from an empty
        // one.
        event.BindTextOrNull(7, change.old_value).BindTextOrNull(8, change.new_value).Run();
        changed = true;
    }
    return changed;
}

// Only a report that changed something can disagree with the one before it; the one that
// raises the flag loses its events.
void SqliteStorage::CheckSharedId(Connection& c, std::int64_t id, const std::string& computer_id) {
    Statement(c, SharedIdCheck::SqliteStatement())
        .Bind(1, id)
        .Bind(2, computer_id)
        .Bind(3, SharedIdCheck::StableValuesJson())
        .Bind(4, std::int64_t{values::kSharedIdWeight})
        .Run();
    // A changed row means that this report raised the flag just now; an existing flag gives 0,
    // since the insert then does nothing.
    if (sqlite3_changes(c.db()) > 0) {
        Statement(c, SharedIdCheck::SqliteDropEvents()).Bind(1, id).Run();
    }
}

std::vector<StoredReport> SqliteStorage::Reports() {
    std::vector<StoredReport> reports;
    // The visitor copies each report, because ForEachReport fills the same objects again for later
    // rows.
    ForEachReport({}, [&](const StoredReport& stored) { reports.push_back(stored); });
    return reports;
}

void SqliteStorage::ForEachReport(const ReportQuery& query,
                                  const std::function<void(const StoredReport&)>& visit) {
    Reader reader(*this);
    Connection& c = reader.get();
    // One statement stepped row by row: SQLite reads each report as it is asked for. The
    // computer filter joins the detail tables, so only a query by computer reads them.
    static const std::string kSelect =
        "SELECT id, type, received, document FROM reports "
        "WHERE (?1 = '' OR received >= ?1) AND (?2 = '' OR type = ?2) ";
    static const std::string kAll = kSelect + "ORDER BY id LIMIT ?4";
    static const std::string kByComputer =
        kSelect +
        "AND id IN (SELECT report_id FROM sessions WHERE computer_id = ?3 "
        "UNION ALL SELECT report_id FROM system_reports WHERE computer_id = ?3 "
        "UNION ALL SELECT t.report_id FROM tests t JOIN sessions s "
        "ON s.session_id = t.session_id WHERE s.computer_id = ?3) "
        "ORDER BY id LIMIT ?4";
    // A test report carries no computer id, so the longer query finds it through the session it
    // belongs to.
    const bool by_computer = !query.computer_id.empty();
    Statement select(c, by_computer ? kByComputer.c_str() : kAll.c_str());
    // An empty `since` or type switches its condition off in the SQL, so both are bound in any
    // case. SQLite takes a negative LIMIT as none: a limit of 0 is bound as -1, and 50 as 50.
    select.Bind(1, query.since)
        .Bind(2, ReportKindFilter(query.type))
        .Bind(4, query.limit == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(query.limit));
    if (by_computer) {
        select.Bind(3, query.computer_id);
    }
    // One report of each kind is filled in place row after row, so the strings and lists keep
    // their buffers and a long listing allocates next to nothing.
    std::array<StoredReport, 3> scratch;
    while (select.Step()) {
        const ReportKind kind = StoredReportKind(select.View(1));
        // The kind's numeric value picks the slot, so the kinds must be numbered 0 to 2; at()
        // throws for a larger one. With a slot per kind, a report does not meet fields left by
        // another kind.
        StoredReport& stored = scratch.at(static_cast<std::size_t>(kind));
        stored.id = select.Integer(0);
        stored.report.type = kind;
        stored.received.assign(select.View(2));
        stored.report.document.assign(select.View(3));
        // The details are read on the same connection while the outer select is still open, so
        // they come from the same snapshot as the report's row. A report pruned in the meantime
        // still arrives whole.
        LoadReportDetails(c, stored);
        // The reference is good for this call: a visitor that wants to keep the report has to copy
        // it. The pooled connection stays taken until the last visit returns.
        visit(stored);
    }
}

std::vector<CatalogueTest> SqliteStorage::Tests() {
    Reader reader(*this);
    Statement select(reader.get(),
                     "SELECT test_id, description FROM catalogue_tests ORDER BY test_id");
    std::vector<CatalogueTest> tests;
    while (select.Step()) {
        // The items are left empty; the query reads just the ids and descriptions.
        tests.push_back({select.Text(0), select.Text(1), {}});
    }
    return tests;
}

// Assigns every field of the stored report's kind, reusing the elements its lists hold.
void SqliteStorage::LoadReportDetails(Connection& c, StoredReport& stored) {
    Report& report = stored.report;
    if (report.type == ReportKind::kSession) {
        Statement s(c,
                    "SELECT session_id, computer_id, application FROM sessions WHERE report_id=?1");
        const bool found = s.Bind(1, stored.id).Step();
        // A missing detail row has to clear the fields, or the texts of the report read before
        // would show up in this one.
        report.session_id.assign(found ? s.View(0) : "");
        report.computer_id.assign(found ? s.View(1) : "");
        report.application.assign(found ? s.View(2) : "");
    } else if (report.type == ReportKind::kSystem) {
        Statement s(c, "SELECT session_id, computer_id FROM system_reports WHERE report_id=?1");
        const bool found = s.Bind(1, stored.id).Step();
        report.session_id.assign(found ? s.View(0) : "");
        report.computer_id.assign(found ? s.View(1) : "");
        Statement r(c,
                    "SELECT value_id, idx, score, cid, value FROM system_records "
                    "WHERE report_id=?1 ORDER BY position");
        // Bind returns the statement itself, so the `r` that the lambda reads from is the one
        // ReadRows steps.
        ReadRows(r.Bind(1, stored.id), report.records, [&](ReportedRecord& g) {
            g.id.assign(r.View(0));
            g.index.assign(r.View(1));
            g.score.assign(r.View(2));
            g.cid.assign(r.View(3));
            g.value.assign(r.View(4));
        });
    } else {
        LoadTestDetails(c, stored);
    }
}

void SqliteStorage::LoadTestDetails(Connection& c, StoredReport& stored) {
    Report& report = stored.report;
    Statement t(c, "SELECT session_id, test_id FROM tests WHERE report_id=?1");
    const bool found = t.Bind(1, stored.id).Step();
    report.session_id.assign(found ? t.View(0) : "");
    report.test_id.assign(found ? t.View(1) : "");
    Statement s(c,
                "SELECT level, score, result FROM test_summary WHERE report_id=?1 "
                "ORDER BY position");
    ReadRows(s.Bind(1, stored.id), report.summary, [&](ReportedSummary& level) {
        level.level.assign(s.View(0));
        level.score.assign(s.View(1));
        level.result.assign(s.View(2));
    });
    Statement i(c,
                "SELECT item_id, name, value FROM test_items WHERE report_id=?1 "
                "ORDER BY position");
    ReadRows(i.Bind(1, stored.id), report.items, [&](ReportedItem& item) {
        item.id.assign(i.View(0));
        item.name.assign(i.View(1));
        item.value.assign(i.View(2));
    });
    Statement l(c,
                "SELECT item_position, level, description, score, result, analysis "
                "FROM test_item_levels WHERE report_id=?1 ORDER BY item_position, position");
    l.Bind(1, stored.id);
    std::size_t current = 0;  // the item whose levels come now, and how many it has so far
    std::size_t used = 0;
    // Closes the items from `current` up to `next`: each is cut to the levels it received, and the
    // count starts again at 0. Take three items and level rows for positions 0, 0 and 2. The first
    // two rows fill item 0; the third cuts item 0 to two levels and item 1 to none, then fills
    // item 2. This relies on the rows being sorted by item position.
    const auto finish_items_before = [&](std::size_t next) {
        for (; current < next && current < report.items.size(); ++current) {
            report.items[current].levels.resize(used);
            used = 0;
        }
    };
    while (l.Step()) {
        const auto position = static_cast<std::size_t>(l.Integer(0));
        // A level whose item is not there is skipped before it can touch the counters.
        if (position >= report.items.size()) {
            continue;
        }
        finish_items_before(position);
        ReportedLevel& level = Reused(report.items[position].levels, used++);
        level.level.assign(l.View(1));
        level.description.assign(l.View(2));
        level.score.assign(l.View(3));
        level.result.assign(l.View(4));
        level.analysis.assign(l.View(5));
    }
    // Cuts the last item that had levels and empties those after it, which would otherwise keep
    // levels from a report read earlier into the same object.
    finish_items_before(report.items.size());
}

// Returns true when the queue ran empty and false when the time was up first. The time is looked
// at after a batch, so a call that finds work does at least one batch even with a limit of zero.
// Without `within` it goes on until the queue is empty.
bool SqliteStorage::RollUpTrends(std::optional<std::chrono::milliseconds> within) {
    {
        // A reader sees an empty queue without waiting for the report writer.
        Reader reader(*this);
        Statement waiting(reader.get(), TrendRollup::Waiting());
        if (!waiting.Step() || waiting.Integer(0) == 0) {
            return true;
        }
    }
    const auto until = std::chrono::steady_clock::now() + within.value_or(std::chrono::hours(0));
    while (true) {
        // Taken again in each round, so reports can be written between two batches.
        const std::lock_guard lock(writer_mutex_);
        Connection& c = *writer_;
        Transaction transaction(c);
        c.Execute(TrendRollup::SqliteBegin());
        Statement(c, TrendRollup::SqliteTake()).Bind(1, TrendRollup::kBatch).Run();
        // Read before the steps run, because their changes would replace the count.
        const std::int64_t taken = sqlite3_changes(c.db());
        // Another caller may have emptied the queue since the look above. The return rolls back
        // what the begin statement did.
        if (taken == 0) {
            return true;
        }
        for (const TrendRollup::Step& step : TrendRollup::SqliteSteps()) {
            Statement statement(c, step.sql.c_str());
            if (step.takes_values) {
                statement.Bind(1, TrendRollup::ValuesJson());
            }
            statement.Run();
        }
        transaction.Commit();
        // A batch that was not full has taken the rest of the queue.
        if (taken < TrendRollup::kBatch) {
            return true;
        }
        if (within && std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

std::size_t SqliteStorage::PruneReports(const PruneRequest& request) {
    // Trends come first and without a time limit, so that reports waiting in the queue are rolled
    // up before they can be deleted.
    RollUpTrends(std::nullopt);
    // The detail tables first: they refer to the reports rows. Each batch is one short write
    // transaction, so reports arriving meanwhile wait for one batch at most.
    static const std::vector<std::string> kDeletes = [] {
        // Each statement works out the batch for itself, as the lowest ids that match. They all
        // get the same ids because the rows of reports go last: if those went earlier, the
        // statements after them would pick the next batch.
        const std::string pruned =
            " IN (SELECT id FROM reports WHERE received < ?1 AND (?2 = '' OR type = ?2) "
            "ORDER BY id LIMIT ?3)";
        std::vector<std::string> deletes;
        for (const char* table : {"sessions", "system_records", "system_reports",
                                  "test_item_levels", "test_items", "test_summary", "tests"}) {
            deletes.push_back(std::string("DELETE FROM ") + table + " WHERE report_id" + pruned);
        }
        // Counts the reports while they are still there, so it has to stand before their delete.
        // An hour with 10 reports of a type that loses 4 is left with 6.
        deletes.push_back(
            "UPDATE report_hours SET reports = report_hours.reports - gone.removed FROM (SELECT "
            "substr(received, 1, 13) AS hour, type, count(*) AS removed FROM reports WHERE id" +
            pruned +
            " GROUP BY 1, 2) AS gone WHERE report_hours.hour = gone.hour "
            "AND report_hours.type = gone.type");
        deletes.push_back("DELETE FROM reports WHERE id" + pruned);
        return deletes;
    }();
    const std::string before = UtcTimeText(request.before);
    const std::string type = ReportKindFilter(request.type);
    std::size_t removed = 0;
    while (true) {
        const std::lock_guard lock(writer_mutex_);
        Connection& c = *writer_;
        Transaction transaction(c);
        for (const std::string& sql : kDeletes) {
            Statement(c, sql.c_str())
                .Bind(1, before)
                .Bind(2, type)
                .Bind(3, static_cast<std::int64_t>(request.batch))
                .Run();
        }
        // This is the count of the last statement, the delete from reports, so detail rows are not
        // in it. With a batch of 100 and 250 matching reports the rounds remove 100, 100 and 50,
        // and the short one ends the loop. The batch size must be above 0, since a round has to
        // remove fewer than that to finish.
        const auto batch = static_cast<std::size_t>(sqlite3_changes(c.db()));
        transaction.Commit();
        removed += batch;
        if (batch < request.batch) {
            break;
        }
    }
    // A request for one kind of report leaves the outbox alone.
    if (!request.type) {
        PruneSettledEvents(UnixMilliseconds(request.before), request.batch);
    }
    return removed;
}

// Deletes delivered and failed events whose next_attempt, in Unix milliseconds, lies before the
// limit; pending ones stay however old they are. Each round is a transaction of its own and lets
// go of the lock, and `batch` must be above 0 here too.
void SqliteStorage::PruneSettledEvents(std::int64_t before, std::size_t batch) {
    while (true) {
        const std::lock_guard lock(writer_mutex_);
        Statement(*writer_,
                  "DELETE FROM webhook_outbox WHERE id IN (SELECT id FROM webhook_outbox "
                  "WHERE state <> 'pending' AND next_attempt < ?1 LIMIT ?2)")
            .Bind(1, before)
            .Bind(2, static_cast<std::int64_t>(batch))
            .Run();
        if (static_cast<std::size_t>(sqlite3_changes(writer_->db())) < batch) {
            return;
        }
    }
}

// Must run inside the transaction that changes the catalogue, so that the new number and the new
// rows become visible together.
void SqliteStorage::RaiseCatalogueGeneration(Connection& c) {
    c.Execute("UPDATE catalogue_state SET generation = generation + 1");
}

void SqliteStorage::ReplaceTests(const std::vector<CatalogueTest>& tests) {
    {
        const std::lock_guard lock(writer_mutex_);
        Connection& c = *writer_;
        Transaction transaction(c);
        c.Execute(
            "DELETE FROM catalogue_requirements; DELETE FROM catalogue_items; "
            "DELETE FROM catalogue_tests");
        Statement test(c, "INSERT INTO catalogue_tests VALUES (?1, ?2)");
        Statement item(c, "INSERT INTO catalogue_items VALUES (?1, ?2, ?3, ?4)");
        Statement level(
            c, "INSERT INTO catalogue_requirements VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        for (const auto& t : tests) {
            test.Bind(1, t.id).Bind(2, t.description).Run();
            // LoadCatalogue uses this position as an index into the test's items, so it has to
            // count up from 0 without gaps.
            std::int64_t item_position = 0;
            for (const auto& i : t.items) {
                item.Bind(1, t.id).Bind(2, item_position).Bind(3, i.id).Bind(4, i.name).Run();
                std::int64_t level_position = 0;
                for (const auto& r : i.levels) {
                    level.Bind(1, t.id).Bind(2, item_position).Bind(3, level_position++);
                    level.Bind(4, r.level).Bind(5, r.description).Bind(6, r.value);
                    level.Bind(7, r.op).Bind(8, r.of).Run();
                }
                ++item_position;
            }
        }
        RaiseCatalogueGeneration(c);
        transaction.Commit();
    }
    // Comes after the block, when the commit is done and the writer lock is free, so a reload
    // finds the new rows.
    catalogue_.Invalidate();
}

void SqliteStorage::ReplaceScores(const std::vector<ScoreEntry>& scores) {
    {
        const std::lock_guard lock(writer_mutex_);
        Connection& c = *writer_;
        Transaction transaction(c);
        c.Execute("DELETE FROM catalogue_scores");
        Statement insert(c, "INSERT INTO catalogue_scores VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        // The rows go in in the order of the list, and LoadCatalogue reads them back by rowid, so
        // the order of the entries is kept.
        for (const auto& s : scores) {
            insert.Bind(1, ScoreKindName(s.kind)).Bind(2, s.vendor_id).Bind(3, s.device_id);
            insert.Bind(4, s.pattern).Bind(5, s.score).Bind(6, s.catalogue_id).Run();
        }
        RaiseCatalogueGeneration(c);
        transaction.Commit();
    }
    catalogue_.Invalidate();
}

std::int64_t SqliteStorage::CatalogueGeneration() {
    Reader reader(*this);
    Statement generation(reader.get(), "SELECT generation FROM catalogue_state");
    return generation.Step() ? generation.Integer(0) : 0;
}

CatalogueSnapshot SqliteStorage::LoadCatalogue() {
    Reader reader(*this);
    Connection& c = reader.get();
    c.Execute("BEGIN");  // one read snapshot for the generation and both catalogues
    CatalogueSnapshot snapshot;
    try {
        Statement generation(c, "SELECT generation FROM catalogue_state");
        snapshot.generation = generation.Step() ? generation.Integer(0) : 0;
        // Maps a test id to its index in snapshot.tests. An index stays right while the vector
        // grows, where a pointer would not.
        std::map<std::string, size_t> positions;
        Statement tests(c, "SELECT test_id, description FROM catalogue_tests");
        while (tests.Step()) {
            positions[tests.Text(0)] = snapshot.tests.size();
            snapshot.tests.push_back({tests.Text(0), tests.Text(1), {}});
        }
        Statement items(c,
                        "SELECT test_id, item_id, name FROM catalogue_items "
                        "ORDER BY test_id, position");
        while (items.Step()) {
            // at() throws for an item whose test is missing, and the whole load then fails.
            snapshot.tests[positions.at(items.Text(0))].items.push_back(
                {items.Text(1), items.Text(2), {}});
        }
        Statement levels(c,
                         "SELECT test_id, item_position, level, description, value, op, of "
                         "FROM catalogue_requirements ORDER BY test_id, item_position, position");
        while (levels.Step()) {
            auto& test_items = snapshot.tests[positions.at(levels.Text(0))].items;
            const auto item = static_cast<size_t>(levels.Integer(1));
            // A level whose position has no item is left out.
            if (item < test_items.size()) {
                test_items[item].levels.push_back({levels.Text(2), levels.Text(3), levels.Text(4),
                                                   levels.Text(5), levels.Text(6)});
            }
        }
        Statement scores(c,
                         "SELECT kind, vendor_id, device_id, pattern, score, catalogue_id "
                         "FROM catalogue_scores ORDER BY rowid");
        while (scores.Step()) {
            snapshot.scores.push_back({ScoreKindNamed(scores.Text(0)), scores.Text(1),
                                       scores.Text(2), scores.Text(3), scores.Text(4),
                                       scores.Text(5)});
        }
    } catch (...) {
        // The connection returns to the pool, so its transaction must not stay open: the next
        // BEGIN on it would fail. The result is ignored so that the first exception is the one
        // passed on.
        sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    c.Execute("COMMIT");
    return snapshot;
}

void SqliteStorage::Ping() {
    Reader reader(*this);
    Statement select(reader.get(), "SELECT 1");
    select.Step();
}

bool SqliteStorage::CataloguesEmpty() {
    return catalogue_.Empty();
}

void SqliteStorage::CheckCatalogueOn(std::function<bool(std::function<void()>)> post) {
    catalogue_.CheckOn(std::move(post));
}

bool SqliteStorage::CatalogueFresh() {
    return catalogue_.Fresh();
}

std::optional<CatalogueTest> SqliteStorage::FindTest(const std::string& id) {
    return catalogue_.FindTest(id);
}

std::optional<ScoreMatch> SqliteStorage::MatchGpu(const std::string& vendor_id,
                                                  const std::string& device_id) {
    return catalogue_.MatchGpu(vendor_id, device_id);
}

std::optional<ScoreMatch> SqliteStorage::MatchText(ScoreKind kind, const std::string& text) {
    return catalogue_.MatchText(kind, text);
}

std::int64_t SqliteStorage::AddWebhook(const Webhook& webhook) {
    const std::lock_guard lock(writer_mutex_);
    Connection& c = *writer_;
    Statement(c, "INSERT INTO webhooks (url, events, test_id, secret) VALUES (?1, ?2, ?3, ?4)")
        .Bind(1, webhook.url)
        .Bind(2, webhook.events)
        .Bind(3, webhook.test_id)
        .Bind(4, webhook.sealed_secret)
        .Run();
    // Read under the lock, because another insert on the shared writer connection would change it.
    return sqlite3_last_insert_rowid(c.db());
}

bool SqliteStorage::RemoveWebhook(std::int64_t id) {
    const std::lock_guard lock(writer_mutex_);
    Connection& c = *writer_;
    Transaction transaction(c);
    Statement(c, "DELETE FROM webhook_outbox WHERE webhook_id = ?1").Bind(1, id).Run();
    Statement(c, "DELETE FROM webhooks WHERE id = ?1").Bind(1, id).Run();
    // Refers to the delete from webhooks, the latest statement, so an unknown id gives false
    // whatever the outbox held.
    const bool removed = sqlite3_changes(c.db()) > 0;
    transaction.Commit();
    return removed;
}

std::vector<WebhookState> SqliteStorage::WebhookStates() {
    Reader reader(*this);
    // The join picks each webhook's settled event with the latest next_attempt, the higher id
    // winning a tie. It is a LEFT JOIN so that a webhook with no settled event is still listed,
    // with 0 and an empty state. The error text comes from the newest event that has one, which
    // may be a different event.
    Statement select(reader.get(), R"sql(
SELECT w.id, w.url, w.events, w.test_id, w.created,
       (SELECT count(*) FROM webhook_outbox o WHERE o.webhook_id = w.id AND o.state = 'pending'),
       (SELECT count(*) FROM webhook_outbox o WHERE o.webhook_id = w.id AND o.state = 'failed'),
       (SELECT count(*) FROM webhook_outbox o
        WHERE o.webhook_id = w.id AND o.state = 'delivered'),
       coalesce((SELECT o.last_error FROM webhook_outbox o
                 WHERE o.webhook_id = w.id AND o.last_error <> '' ORDER BY o.id DESC LIMIT 1), ''),
       coalesce(s.next_attempt, 0), coalesce(s.state, '')
FROM webhooks w LEFT JOIN webhook_outbox s ON s.id =
    (SELECT o.id FROM webhook_outbox o WHERE o.webhook_id = w.id AND o.state <> 'pending'
     ORDER BY o.next_attempt DESC, o.id DESC LIMIT 1)
ORDER BY w.id)sql");
    std::vector<WebhookState> states;
    while (select.Step()) {
        // The empty text stands in the secret's place, which this listing does not read.
        states.push_back({{select.Integer(0), select.Text(1), select.Text(2), select.Text(3), "",
                           select.Text(4)},
                          select.Integer(5),
                          select.Integer(6),
                          select.Integer(7),
                          select.Text(8),
                          select.Integer(9),
                          select.Text(10)});
    }
    return states;
}

std::vector<Webhook> SqliteStorage::Webhooks() {
    Reader reader(*this);
    Statement select(reader.get(),
                     "SELECT id, url, events, test_id, secret, created FROM webhooks ORDER BY id");
    std::vector<Webhook> webhooks;
    while (select.Step()) {
        webhooks.push_back({select.Integer(0), select.Text(1), select.Text(2), select.Text(3),
                            select.Text(4), select.Text(5)});
    }
    return webhooks;
}

std::vector<OutboxEvent> SqliteStorage::ClaimDue(std::int64_t now, std::int64_t lease_until,
                                                 std::size_t limit) {
    const std::lock_guard lock(writer_mutex_);
    UnsyncedTransaction transaction(*writer_);
    std::vector<OutboxEvent> events;
    {
        // Claiming moves next_attempt to the end of the lease and leaves the event pending. With
        // now 1000 and a lease until 61000, an event due at 900 is taken; a claim at 5000 passes
        // it over, and one at 61000 takes it again if it was not settled. So events do not get
        // lost when a claimer stops half-way. The block ends the statement before the commit,
        // which SQLite refuses while a write is unfinished.
        Statement claim(*writer_, R"sql(
UPDATE webhook_outbox SET next_attempt = ?2
WHERE id IN (SELECT id FROM webhook_outbox WHERE state = 'pending' AND next_attempt <= ?1
             ORDER BY next_attempt, id LIMIT ?3)
RETURNING id, webhook_id, delivery_id, event, body, attempts)sql");
        claim.Bind(1, now).Bind(2, lease_until).Bind(3, static_cast<std::int64_t>(limit));
        while (claim.Step()) {
            events.push_back({claim.Integer(0), claim.Integer(1), claim.Text(2), claim.Text(3),
                              claim.Text(4), claim.Integer(5)});
        }
    }
    transaction.Commit();
    // RETURNING promises no order, whatever the inner select sorts by, so the events are put in
    // order of id here.
    std::sort(events.begin(), events.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    return events;
}

void SqliteStorage::Settle(const std::vector<OutboxSettlement>& settlements) {
    const std::lock_guard lock(writer_mutex_);
    UnsyncedTransaction transaction(*writer_);
    Statement settle(*writer_,
                     "UPDATE webhook_outbox SET state = ?2, attempts = ?3, next_attempt = ?4, "
                     "last_error = ?5 WHERE id = ?1");
    // A settlement whose event is gone, for instance because its webhook was removed, matches no
    // row and does nothing.
    for (const OutboxSettlement& s : settlements) {
        settle.Bind(1, s.event_id).Bind(2, OutboxStateWord(s.state)).Bind(3, s.attempts);
        settle.Bind(4, s.next_attempt).Bind(5, s.error).Run();
    }
    transaction.Commit();
}

OutboxPending SqliteStorage::Pending() {
    Reader reader(*this);
    Statement select(reader.get(),
                     "SELECT count(*), min(next_attempt) FROM webhook_outbox "
                     "WHERE state = 'pending'");
    select.Step();
    const std::int64_t count = select.Integer(0);
    // min() over no rows is NULL, which Integer reads as 0, so the count decides whether there is
    // a time to return.
    return {count, count > 0 ? std::optional(select.Integer(1)) : std::nullopt};
}

void SqliteStorage::OnOutboxFilled(std::function<void()> filled) {
    // WriteReports reads the callback under this lock, so it cannot change in the middle of a
    // batch.
    const std::lock_guard lock(writer_mutex_);
    outbox_filled_ = std::move(filled);
}

}  // namespace kvo::service
