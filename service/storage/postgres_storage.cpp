/*
 * Keeps reports, the test and score catalogues and the webhook outbox in PostgreSQL. Writes that
 * belong together are gathered as a list of calls from BEGIN to COMMIT and sent through one
 * Pipeline, so they are stored together or not at all, and results are picked by their place in
 * that list. Methods that query take a pool lease of their own, so calling one while holding a
 * lease needs a second connection. Catalogue lookups go through `catalogue_`, which reads the
 * tables by way of CatalogueGeneration and LoadCatalogue. The constructor brings the schema up to
 * date before any other method can run.
 */
#include "postgres_storage.h"

#include <kvo/values.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "machine_changes.h"
#include "outbox_events.h"
#include "schema_migrations.h"
#include "shared_id_check.h"
#include "trend_rollup.h"
#include "utc_time.h"

namespace kvo::service {

namespace {

using Param = PostgresConnection::Param;

// Any numbers will do, as long as every instance takes the same locks.
constexpr std::int64_t kMigrationLock = 0x6b766f5f736368;  // "kvo_sch"
// Two imports at once (two instances loading the starter catalogue) replace one after the
// other instead of colliding on the catalogue's keys.
constexpr std::int64_t kCatalogueLock = 0x6b766f5f636174;  // "kvo_cat"
// One roll-up at a time over all instances, so each queued report is rolled up once.
constexpr std::int64_t kTrendLock = 0x6b766f5f74726e;  // "kvo_trn"

}  // namespace

// The two callbacks capture `this`, so the object must stay where it was built. Migrate makes the
// first use of the pool: a server that cannot be reached, or a migration that fails, makes the
// construction throw.
PostgresStorage::PostgresStorage(const std::string& conninfo, std::size_t connections,
                                 PostgresConnection::Deadline deadline)
    : pool_(conninfo, connections, deadline),
      catalogue_({[this] { return CatalogueGeneration(); }, [this] { return LoadCatalogue(); }},
                 kCatalogueRefresh) {
    Migrate();
}

void PostgresStorage::Migrate() {
    PostgresPool::Lease c(pool_);
    c->Execute("BEGIN");
    try {
        // Two instances starting on an empty database must not both create the tables.
        c->Run("SELECT pg_advisory_xact_lock($1::int8)", {Param(kMigrationLock)});
        // Asks the table list first, because selecting from a missing schema_version would be an
        // error and abort the whole transaction. This runs after the lock is granted, so an
        // instance that had to wait sees the tables and version the first one committed.
        const bool versioned =
            c->Run(
                 "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() AND "
                 "tablename = 'schema_version'")
                .Integer(0, 0) > 0;
        int current = 0;
        if (versioned) {
            const auto version = c->Run("SELECT version::int8 FROM schema_version");
            // A version table without a row counts as version 0, the same as no table.
            current = version.Rows() > 0 ? static_cast<int>(version.Integer(0, 0)) : 0;
        }
        const auto& migrations = SchemaMigrations::Postgres();
        const auto steps = migrations.From(current);
        for (const auto& step : steps) {
            // A step may hold several statements, which a prepared statement cannot, hence
            // Execute. PostgreSQL rolls back table changes too, so a step that fails leaves
            // nothing of those before it.
            c->Execute(step.c_str());
        }
        if (!steps.empty()) {
            c->Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
            // Delete and insert leave exactly one row, whether or not the table had one. With no
            // steps to run the version is not touched.
            c->Execute("DELETE FROM schema_version");
            c->Run("INSERT INTO schema_version VALUES ($1::int8)",
                   {Param(std::int64_t{migrations.Latest()})});
        }
        c->Execute("COMMIT");
    } catch (...) {
        // Ends the transaction, which also frees the advisory lock; a connection still inside a
        // transaction would be closed by the pool and not reused.
        c->Execute("ROLLBACK");
        throw;
    }
}

// Stores the report, its detail rows and its webhook events in one transaction. The reports row
// must come right after BEGIN: the detail statements use the id it draws, and the id returned is
// read from the second result.
std::int64_t PostgresStorage::AddReport(const Report& report) {
    std::vector<Call> calls = {
        {"BEGIN", {}},
        {"INSERT INTO reports (type, document) VALUES ($1, $2::bytea) RETURNING id",
         {ReportKindLetter(report.type), report.document}},
    };
    AppendReportDetails(calls, report);
    // Marks where the outbox calls begin and end. A test report with two summary lines and no
    // items has BEGIN, the reports row, the tests row and two summary rows, so its outbox call is
    // number 5 and COMMIT number 6. A session report adds no outbox call, and the empty range
    // makes `filled` false.
    const std::size_t outbox = calls.size();
    AppendOutboxEvents(calls, report);
    const std::size_t outbox_end = calls.size();
    calls.push_back({"COMMIT", {}});
    std::vector<PostgresConnection::Result> results;
    {
        // The lease ends with this block, before the callback below runs, so a callback that needs
        // a connection can get this one even from a pool of one.
        PostgresPool::Lease c(pool_);
        results = c->Pipeline(calls);
    }
    const bool filled = std::any_of(results.begin() + static_cast<std::ptrdiff_t>(outbox),
                                    results.begin() + static_cast<std::ptrdiff_t>(outbox_end),
                                    [](const auto& result) { return result.Affected() > 0; });
    // The rows are committed by now, so whoever the callback wakes can see them.
    if (filled) {
        const std::lock_guard lock(outbox_mutex_);
        if (outbox_filled_) {
            outbox_filled_();
        }
    }
    return results[1].Integer(0, 0);
}

// Must follow AppendReportDetails, since the statements work on the rows of this report. Session
// reports, and system reports without a computer id, add nothing.
void PostgresStorage::AppendOutboxEvents(std::vector<Call>& calls, const Report& report) {
    const std::int64_t now = UnixMilliseconds(std::chrono::system_clock::now());
    if (report.type == ReportKind::kSystem && !report.computer_id.empty()) {
        // Both statements get the same time, as their second value; the test statement takes no
        // computer id, so there the time comes first.
        calls.push_back({OutboxEvents::PostgresChanges(), {report.computer_id, now}});
        calls.push_back({OutboxEvents::PostgresSharedId(), {report.computer_id, now}});
    } else if (report.type == ReportKind::kTest) {
        calls.push_back({OutboxEvents::PostgresTestOutcome(), {now}});
    }
}

// The detail rows name their report by the reports sequence's current value in this session,
// the id the reports row just got (unlike lastval(), no trigger's sequence can change it), so
// the whole report goes in one pipeline.
void PostgresStorage::AppendReportDetails(std::vector<Call>& calls, const Report& report) {
    switch (report.type) {
        case ReportKind::kSession:
            calls.push_back({"INSERT INTO sessions VALUES (currval('reports_id_seq'), $1, $2, $3)",
                             {report.session_id, report.computer_id, report.application}});
            return;
        case ReportKind::kSystem: {
            calls.push_back(
                {"INSERT INTO system_reports VALUES (currval('reports_id_seq'), $1, $2)",
                 {report.session_id, report.computer_id}});
            // The position, counted from 0, keeps the order of the records; LoadReportDetails
            // sorts by it.
            std::int64_t position = 0;
            for (const auto& r : report.records) {
                calls.push_back(
                    {"INSERT INTO system_records VALUES (currval('reports_id_seq'), $1::int8, $2, "
                     "$3, $4, $5, $6)",
                     {position++, r.id, r.index, r.score, r.cid, r.value}});
            }
            // Without a computer id there is no machine whose earlier reports could be compared.
            // AppendOutboxEvents tests the same condition.
            if (!report.computer_id.empty()) {
                calls.push_back({MachineChanges::PostgresStatement(),
                                 {report.computer_id, MachineChanges::VolatileIdsList()}});
                calls.push_back({SharedIdCheck::PostgresStatement(),
                                 {report.computer_id, SharedIdCheck::StableValuesList(),
                                  std::int64_t{values::kSharedIdWeight}}});
                calls.push_back({SharedIdCheck::PostgresDropEvents(), {report.computer_id}});
            }
            return;
        }
        case ReportKind::kTest: {
            calls.push_back({"INSERT INTO tests VALUES (currval('reports_id_seq'), $1, $2)",
                             {report.session_id, report.test_id}});
            std::int64_t position = 0;
            for (const auto& s : report.summary) {
                calls.push_back(
                    {"INSERT INTO test_summary VALUES (currval('reports_id_seq'), $1::int8, $2, "
                     "$3, $4)",
                     {position++, s.level, s.score, s.result}});
            }
            // The item and its levels share `item_position`, so it moves on after the levels are
            // added, while `level_position` starts at 0 again for each item. The second item with
            // two levels writes item 1 and the levels (1, 0) and (1, 1).
            std::int64_t item_position = 0;
            for (const auto& i : report.items) {
                calls.push_back(
                    {"INSERT INTO test_items VALUES (currval('reports_id_seq'), $1::int8, $2, $3, "
                     "$4)",
                     {item_position, i.id, i.name, i.value}});
                std::int64_t level_position = 0;
                for (const auto& l : i.levels) {
                    calls.push_back(
                        {"INSERT INTO test_item_levels VALUES "
                         "(currval('reports_id_seq'), $1::int8, $2::int8, $3, $4, $5, $6, $7)",
                         {item_position, level_position++, l.level, l.description, l.score,
                          l.result, l.analysis}});
                }
                ++item_position;
            }
            return;
        }
    }
}

// Holds all the visited reports in memory at once; ForEachReport avoids that.
std::vector<StoredReport> PostgresStorage::Reports() {
    std::vector<StoredReport> reports;
    ForEachReport({}, [&](const StoredReport& stored) { reports.push_back(stored); });
    return reports;
}

// Read a page at a time after the last id seen, so the connection is free for each report's
// details and memory holds one page.
void PostgresStorage::ForEachReport(const ReportQuery& query,
                                    const std::function<void(const StoredReport&)>& visit) {
    static constexpr std::int64_t kPage = 100;
    // An empty text switches its filter off, which lets one prepared statement serve all
    // combinations of filters. Session and system reports carry the computer id themselves; a test
    // report is found through the session whose id it shares.
    static constexpr const char* kSelect = R"sql(
SELECT id, type, to_char(received AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), document
FROM reports
WHERE id > $1::int8
  AND ($2::text = '' OR received >= $2::text::timestamp AT TIME ZONE 'UTC')
  AND ($3::text = '' OR type = $3::text)
  AND ($4::text = '' OR id IN (
      SELECT report_id FROM sessions WHERE computer_id = $4::text
      UNION ALL SELECT report_id FROM system_reports WHERE computer_id = $4::text
      UNION ALL SELECT t.report_id FROM tests t JOIN sessions s ON s.session_id = t.session_id
          WHERE s.computer_id = $4::text))
ORDER BY id LIMIT $5::int8)sql";
    const std::string type = ReportKindFilter(query.type);
    std::int64_t last = 0;
    // A limit of 0 means no limit. A limit of 250 is read as pages of 100, 100 and 50, which
    // brings `left` to 0.
    std::size_t left = query.limit == 0 ? SIZE_MAX : query.limit;
    // The lease lasts through all the visits. A `visit` that calls back into this storage needs a
    // second connection, and with a pool of one it would wait forever.
    PostgresPool::Lease c(pool_);
    while (left > 0) {
        const auto page = static_cast<std::int64_t>(std::min<std::size_t>(left, kPage));
        const auto rows = c->Run(kSelect, {last, query.since, type, query.computer_id, page});
        for (int row = 0; row < rows.Rows(); ++row) {
            StoredReport stored;
            stored.id = rows.Integer(row, 0);
            stored.report.type = StoredReportKind(rows.Text(row, 1));
            stored.received = rows.Text(row, 2);
            stored.report.document = rows.Text(row, 3);
            // Uses the connection already held here rather than a lease of its own. That works
            // because Run has read the page completely, so the connection is free for other
            // statements.
            LoadReportDetails(*c, stored);
            visit(stored);
            last = stored.id;
        }
        left -= static_cast<std::size_t>(rows.Rows());
        // A short page is the last one. When the final page happens to be full, one more query
        // finds no rows and ends here as well.
        if (rows.Rows() < page) {
            return;
        }
    }
}

// Fills in the fields kept in the detail tables; type, document and time are already set by the
// caller. A detail row that does not exist leaves its fields empty and is no error.
void PostgresStorage::LoadReportDetails(PostgresConnection& c, StoredReport& stored) {
    Report& report = stored.report;
    const std::vector<Param> id = {Param(stored.id)};
    if (report.type == ReportKind::kSession) {
        const auto s = c.Run(
            "SELECT session_id, computer_id, application FROM sessions WHERE report_id=$1::int8",
            id);
        if (s.Rows() > 0) {
            report.session_id = s.Text(0, 0);
            report.computer_id = s.Text(0, 1);
            report.application = s.Text(0, 2);
        }
    } else if (report.type == ReportKind::kSystem) {
        const auto s = c.Run(
            "SELECT session_id, computer_id FROM system_reports WHERE report_id=$1::int8", id);
        if (s.Rows() > 0) {
            report.session_id = s.Text(0, 0);
            report.computer_id = s.Text(0, 1);
        }
        const auto r = c.Run(
            "SELECT value_id, idx, score, cid, value FROM system_records "
            "WHERE report_id=$1::int8 ORDER BY position",
            id);
        for (int i = 0; i < r.Rows(); ++i) {
            report.records.push_back(
                {r.Text(i, 0), r.Text(i, 1), r.Text(i, 2), r.Text(i, 3), r.Text(i, 4)});
        }
    } else {
        const auto t = c.Run("SELECT session_id, test_id FROM tests WHERE report_id=$1::int8", id);
        if (t.Rows() > 0) {
            report.session_id = t.Text(0, 0);
            report.test_id = t.Text(0, 1);
        }
        const auto s = c.Run(
            "SELECT level, score, result FROM test_summary WHERE report_id=$1::int8 "
            "ORDER BY position",
            id);
        for (int i = 0; i < s.Rows(); ++i) {
            report.summary.push_back({s.Text(i, 0), s.Text(i, 1), s.Text(i, 2)});
        }
        const auto items = c.Run(
            "SELECT item_id, name, value FROM test_items WHERE report_id=$1::int8 "
            "ORDER BY position",
            id);
        // Items are added in order of their position, which was counted from 0 without gaps when
        // they were stored, so an item's index here equals its `item_position`. The levels below
        // rely on that.
        for (int i = 0; i < items.Rows(); ++i) {
            report.items.push_back({items.Text(i, 0), items.Text(i, 1), items.Text(i, 2), {}});
        }
        const auto l = c.Run(
            "SELECT item_position, level, description, score, result, analysis "
            "FROM test_item_levels WHERE report_id=$1::int8 ORDER BY item_position, position",
            id);
        for (int i = 0; i < l.Rows(); ++i) {
            // A negative position turns into a huge number in the cast, so the one comparison
            // covers both ends; a level without its item is passed over.
            const auto item = static_cast<size_t>(l.Integer(i, 0));
            if (item < report.items.size()) {
                report.items[item].levels.push_back(
                    {l.Text(i, 1), l.Text(i, 2), l.Text(i, 3), l.Text(i, 4), l.Text(i, 5)});
            }
        }
    }
}

// Rolls queued reports up batch by batch. Returns true once the queue was found empty or a batch
// came back short, false when the time ran out after a full batch. Without `within` it goes on to
// the end.
bool PostgresStorage::RollUpTrends(std::optional<std::chrono::milliseconds> within) {
    const auto until = std::chrono::steady_clock::now() + within.value_or(std::chrono::hours(0));
    PostgresPool::Lease c(pool_);
    // A look without transaction or lock, so a call with nothing to do does not queue behind
    // another instance.
    if (c->Run(TrendRollup::Waiting()).Integer(0, 0) == 0) {
        return true;
    }
    while (true) {
        // Each batch is a transaction of its own: finished batches stay when a later one fails,
        // and the advisory lock is free for other instances in between.
        c->Execute("BEGIN");
        try {
            c->Run("SELECT pg_advisory_xact_lock($1::int8)", {Param(kTrendLock)});
            c->Execute(TrendRollup::PostgresBegin());
            const std::int64_t taken =
                c->Run(TrendRollup::PostgresTake(), {Param(TrendRollup::kBatch)}).Affected();
            // Another instance may have emptied the queue while this one waited for the lock.
            if (taken == 0) {
                c->Execute("COMMIT");
                return true;
            }
            // The steps share the transaction of the take, so if one fails the reports go back
            // into the queue. Run knows a statement by its address, so a step's text must stay in
            // place as long as the connection lives.
            for (const TrendRollup::Step& step : TrendRollup::PostgresSteps()) {
                c->Run(step.sql.c_str(), step.takes_values
                                             ? std::vector<Param>{TrendRollup::ValuesList()}
                                             : std::vector<Param>{});
            }
            c->Execute("COMMIT");
            // Fewer than a full batch means that nothing was left to take; a full one may have
            // left more.
            if (taken < TrendRollup::kBatch) {
                return true;
            }
            // The clock is read after a batch is committed, so even a limit of zero gets one batch
            // done.
            if (within && std::chrono::steady_clock::now() >= until) {
                return false;
            }
        } catch (...) {
            c->Execute("ROLLBACK");
            throw;
        }
    }
}

std::size_t PostgresStorage::PruneReports(const PruneRequest& request) {
    // Reports still waiting for the roll-up would be lost to the trends once deleted. It comes
    // before the lease below because it takes its own; the other way round a pool of one would
    // wait forever.
    RollUpTrends(std::nullopt);
    // One statement per batch: the detail rows and their reports rows go together.
    static constexpr const char* kPrune = R"sql(
WITH doomed AS (
    SELECT id FROM reports
    WHERE received < $1::text::timestamptz AND ($2::text = '' OR type = $2::text)
    ORDER BY id LIMIT $3::int8),
s AS (DELETE FROM sessions WHERE report_id IN (SELECT id FROM doomed)),
sr AS (DELETE FROM system_records WHERE report_id IN (SELECT id FROM doomed)),
si AS (DELETE FROM system_reports WHERE report_id IN (SELECT id FROM doomed)),
tl AS (DELETE FROM test_item_levels WHERE report_id IN (SELECT id FROM doomed)),
ti AS (DELETE FROM test_items WHERE report_id IN (SELECT id FROM doomed)),
ts AS (DELETE FROM test_summary WHERE report_id IN (SELECT id FROM doomed)),
t AS (DELETE FROM tests WHERE report_id IN (SELECT id FROM doomed))
DELETE FROM reports WHERE id IN (SELECT id FROM doomed))sql";
    // The time travels as text and is cast in the statement. An empty type text means reports of
    // all types.
    const std::string before = UtcTimeText(request.before);
    const std::string type = ReportKindFilter(request.type);
    const auto batch = static_cast<std::int64_t>(request.batch);
    std::size_t removed = 0;
    PostgresPool::Lease c(pool_);
    // The parts of the statement see the same snapshot and the same `doomed` ids, so a report goes
    // with its details. Affected counts just the final DELETE on reports: 250 old reports with a
    // batch of 100 give 100, 100 and 50, and the short round ends the loop. The batch must be at
    // least 1, or no round could be short.
    while (true) {
        const auto done = c->Run(kPrune, {before, type, batch}).Affected();
        removed += static_cast<std::size_t>(done);
        if (done < batch) {
            break;
        }
    }
    // The webhook events delivered or given up before the time.
    while (!request.type) {
        // Pending events stay however old they are. The rows deleted here are not part of the
        // returned number, which counts reports.
        const auto gone =
            c->Run(
                 "DELETE FROM webhook_outbox WHERE id IN (SELECT id FROM webhook_outbox "
                 "WHERE state <> 'pending' AND next_attempt < $1::int8 LIMIT $2::int8)",
                 {UnixMilliseconds(request.before), batch})
                .Affected();
        if (gone < batch) {
            break;
        }
    }
    return removed;
}

// Replaces the whole test catalogue in one transaction, so other connections see the old one or
// the new one. Rows go from requirements up to tests and come back in the opposite order, so no
// row names a parent that is not there. An empty list leaves the catalogue empty.
void PostgresStorage::ReplaceTests(const std::vector<CatalogueTest>& tests) {
    std::vector<Call> calls = {{"BEGIN", {}},
                               {"SELECT pg_advisory_xact_lock($1::int8)", {kCatalogueLock}},
                               {"DELETE FROM catalogue_requirements", {}},
                               {"DELETE FROM catalogue_items", {}},
                               {"DELETE FROM catalogue_tests", {}}};
    for (const auto& t : tests) {
        calls.push_back({"INSERT INTO catalogue_tests VALUES ($1, $2)", {t.id, t.description}});
        // Requirements name their item by this position and not by its id, so it must stay the
        // same until the item's levels are added. LoadCatalogue uses it as an index.
        std::int64_t item_position = 0;
        for (const auto& i : t.items) {
            calls.push_back({"INSERT INTO catalogue_items VALUES ($1, $2::int8, $3, $4)",
                             {t.id, item_position, i.id, i.name}});
            std::int64_t level_position = 0;
            for (const auto& r : i.levels) {
                calls.push_back(
                    {"INSERT INTO catalogue_requirements VALUES "
                     "($1, $2::int8, $3::int8, $4, $5, $6, $7, $8)",
                     {t.id, item_position, level_position++, r.level, r.description, r.value, r.op,
                      r.of}});
            }
            ++item_position;
        }
    }
    // Raised in the same transaction as the rows, so a reader that sees the new number also sees
    // the new catalogue.
    calls.push_back({"UPDATE catalogue_state SET generation = generation + 1", {}});
    calls.push_back({"COMMIT", {}});
    {
        PostgresPool::Lease c(pool_);
        c->Pipeline(calls);
    }
    // Follows the commit: a reload begun earlier could still read the old rows. The lease is
    // already given back, so a reload can use that connection.
    catalogue_.Invalidate();
}

// Works as ReplaceTests does and takes the same lock, since both raise the one generation. The
// tests are left alone.
void PostgresStorage::ReplaceScores(const std::vector<ScoreEntry>& scores) {
    std::vector<Call> calls = {{"BEGIN", {}},
                               {"SELECT pg_advisory_xact_lock($1::int8)", {kCatalogueLock}},
                               {"DELETE FROM catalogue_scores", {}}};
    for (const auto& s : scores) {
        // The position is not among the columns named, so the table supplies it; LoadCatalogue
        // reads the scores back in that order.
        calls.push_back(
            {"INSERT INTO catalogue_scores "
             "(kind, vendor_id, device_id, pattern, score, catalogue_id) "
             "VALUES ($1, $2, $3, $4, $5, $6)",
             {ScoreKindName(s.kind), s.vendor_id, s.device_id, s.pattern, s.score,
              s.catalogue_id}});
    }
    calls.push_back({"UPDATE catalogue_state SET generation = generation + 1", {}});
    calls.push_back({"COMMIT", {}});
    {
        PostgresPool::Lease c(pool_);
        c->Pipeline(calls);
    }
    catalogue_.Invalidate();
}

// Relies on catalogue_state having a row, as the result is read without a check. Tests and scores
// share this number, so a change to either one raises it.
std::int64_t PostgresStorage::CatalogueGeneration() {
    PostgresPool::Lease c(pool_);
    return c->Run("SELECT generation FROM catalogue_state").Integer(0, 0);
}

CatalogueSnapshot PostgresStorage::LoadCatalogue() {
    // At the default isolation level each SELECT sees its own moment: a ReplaceTests in between
    // could bring items whose test was not read, and the lookup of their position would throw.
    PostgresPool::Lease c(pool_);
    // One snapshot for the generation and both catalogues.
    const auto results = c->Pipeline({
        {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}},
        {"SELECT generation FROM catalogue_state", {}},
        {"SELECT test_id, description FROM catalogue_tests", {}},
        {"SELECT test_id, item_id, name FROM catalogue_items ORDER BY test_id, position", {}},
        {"SELECT test_id, item_position, level, description, value, op, \"of\" "
         "FROM catalogue_requirements ORDER BY test_id, item_position, position",
         {}},
        {"SELECT kind, vendor_id, device_id, pattern, score, catalogue_id "
         "FROM catalogue_scores ORDER BY position",
         {}},
        {"COMMIT", {}},
    });
    CatalogueSnapshot snapshot;
    snapshot.generation = results[1].Integer(0, 0);
    // Maps a test id to its index in `snapshot.tests`. The tests come in no set order, so the
    // items and requirements find theirs through this map.
    std::map<std::string, size_t> positions;
    const auto& tests = results[2];
    for (int row = 0; row < tests.Rows(); ++row) {
        positions[tests.Text(row, 0)] = snapshot.tests.size();
        snapshot.tests.push_back({tests.Text(row, 0), tests.Text(row, 1), {}});
    }
    const auto& items = results[3];
    for (int row = 0; row < items.Rows(); ++row) {
        // at() throws for an item whose test is missing, so such a catalogue is refused and not
        // loaded in part.
        snapshot.tests[positions.at(items.Text(row, 0))].items.push_back(
            {items.Text(row, 1), items.Text(row, 2), {}});
    }
    const auto& levels = results[4];
    for (int row = 0; row < levels.Rows(); ++row) {
        auto& test_items = snapshot.tests[positions.at(levels.Text(row, 0))].items;
        // Items were read in order of position, so the stored position is the index into the
        // test's items. The check below drops a requirement whose item does not exist.
        const auto item = static_cast<size_t>(levels.Integer(row, 1));
        if (item < test_items.size()) {
            test_items[item].levels.push_back({levels.Text(row, 2), levels.Text(row, 3),
                                               levels.Text(row, 4), levels.Text(row, 5),
                                               levels.Text(row, 6)});
        }
    }
    const auto& scores = results[5];
    for (int row = 0; row < scores.Rows(); ++row) {
        snapshot.scores.push_back({ScoreKindNamed(scores.Text(row, 0)), scores.Text(row, 1),
                                   scores.Text(row, 2), scores.Text(row, 3), scores.Text(row, 4),
                                   scores.Text(row, 5)});
    }
    return snapshot;
}

// Reads the table itself and not `catalogue_`, and leaves the items of each test empty. The "C"
// collation sorts by bytes, so the order does not depend on the language settings of the database.
std::vector<CatalogueTest> PostgresStorage::Tests() {
    PostgresPool::Lease c(pool_);
    const auto rows =
        c->Run("SELECT test_id, description FROM catalogue_tests ORDER BY test_id COLLATE \"C\"");
    std::vector<CatalogueTest> tests;
    for (int row = 0; row < rows.Rows(); ++row) {
        tests.push_back({rows.Text(row, 0), rows.Text(row, 1), {}});
    }
    return tests;
}

// The answer is not looked at: returning means that the database replied, and a failure throws.
void PostgresStorage::Ping() {
    PostgresPool::Lease c(pool_);
    c->Run("SELECT 1");
}

bool PostgresStorage::CataloguesEmpty() {
    return catalogue_.Empty();
}

void PostgresStorage::CheckCatalogueOn(std::function<bool(std::function<void()>)> post) {
    catalogue_.CheckOn(std::move(post));
}

bool PostgresStorage::CatalogueFresh() {
    return catalogue_.Fresh();
}

// This and the two matches below run no query here; they ask `catalogue_`, whose rows come from
// LoadCatalogue.
std::optional<CatalogueTest> PostgresStorage::FindTest(const std::string& id) {
    return catalogue_.FindTest(id);
}

std::optional<ScoreMatch> PostgresStorage::MatchGpu(const std::string& vendor_id,
                                                    const std::string& device_id) {
    return catalogue_.MatchGpu(vendor_id, device_id);
}

std::optional<ScoreMatch> PostgresStorage::MatchText(ScoreKind kind, const std::string& text) {
    return catalogue_.MatchText(kind, text);
}

// A single INSERT, which PostgreSQL commits by itself. The secret is stored as it comes, in its
// sealed form, and Webhooks returns it that way.
std::int64_t PostgresStorage::AddWebhook(const Webhook& webhook) {
    PostgresPool::Lease c(pool_);
    return c
        ->Run(
            "INSERT INTO webhooks (url, events, test_id, secret) VALUES ($1, $2, $3, $4) "
            "RETURNING id",
            {webhook.url, webhook.events, webhook.test_id, webhook.sealed_secret})
        .Integer(0, 0);
}

// Removes the webhook's events in whatever state they are, pending ones too, in the same
// transaction as the webhook. The answer comes from the third call, the DELETE on webhooks, so it
// is false for an unknown id.
bool PostgresStorage::RemoveWebhook(std::int64_t id) {
    PostgresPool::Lease c(pool_);
    const auto results =
        c->Pipeline({{"BEGIN", {}},
                     {"DELETE FROM webhook_outbox WHERE webhook_id = $1::int8", {id}},
                     {"DELETE FROM webhooks WHERE id = $1::int8", {id}},
                     {"COMMIT", {}}});
    return results[2].Affected() > 0;
}

std::vector<WebhookState> PostgresStorage::WebhookStates() {
    PostgresPool::Lease c(pool_);
    // The outer joins keep webhooks that have no events, and count(o.id) passes over the nulls
    // they bring, so their counts are 0. The lateral part picks the settled event with the latest
    // time: with one pending event, one failed at 500 and one delivered at 900, the counts are 1
    // each, followed by 900 and "delivered". The error text is the newest one by event id,
    // whatever became of that event.
    const auto rows = c->Run(R"sql(
SELECT w.id, w.url, w.events, w.test_id,
       to_char(w.created AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       count(o.id) FILTER (WHERE o.state = 'pending'),
       count(o.id) FILTER (WHERE o.state = 'failed'),
       count(o.id) FILTER (WHERE o.state = 'delivered'),
       coalesce((SELECT e.last_error FROM webhook_outbox e
                 WHERE e.webhook_id = w.id AND e.last_error <> '' ORDER BY e.id DESC LIMIT 1), ''),
       coalesce(s.next_attempt, 0), coalesce(s.state, '')
FROM webhooks w LEFT JOIN webhook_outbox o ON o.webhook_id = w.id
LEFT JOIN LATERAL (SELECT e.next_attempt, e.state FROM webhook_outbox e
                   WHERE e.webhook_id = w.id AND e.state <> 'pending'
                   ORDER BY e.next_attempt DESC, e.id DESC LIMIT 1) s ON true
GROUP BY w.id, s.next_attempt, s.state ORDER BY w.id)sql");
    std::vector<WebhookState> states;
    for (int row = 0; row < rows.Rows(); ++row) {
        // The first braces fill the Webhook inside the state, field by field in declared order.
        // The secret is not selected here.
        states.push_back({{rows.Integer(row, 0), rows.Text(row, 1), rows.Text(row, 2),
                           rows.Text(row, 3), "", rows.Text(row, 4)},
                          rows.Integer(row, 5),
                          rows.Integer(row, 6),
                          rows.Integer(row, 7),
                          rows.Text(row, 8),
                          rows.Integer(row, 9),
                          rows.Text(row, 10)});
    }
    return states;
}

// Unlike WebhookStates, this includes the sealed secret and leaves the outbox alone.
std::vector<Webhook> PostgresStorage::Webhooks() {
    PostgresPool::Lease c(pool_);
    const auto rows = c->Run(
        "SELECT id, url, events, test_id, secret, "
        "to_char(created AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') "
        "FROM webhooks ORDER BY id");
    std::vector<Webhook> webhooks;
    for (int row = 0; row < rows.Rows(); ++row) {
        webhooks.push_back({rows.Integer(row, 0), rows.Text(row, 1), rows.Text(row, 2),
                            rows.Text(row, 3), rows.Text(row, 4), rows.Text(row, 5)});
    }
    return webhooks;
}

// SKIP LOCKED: instances claiming at once take different events.
std::vector<OutboxEvent> PostgresStorage::ClaimDue(std::int64_t now, std::int64_t lease_until,
                                                   std::size_t limit) {
    // An event is claimed by moving its next attempt to `lease_until` while it stays pending. With
    // now 1000 and a lease until 61000, an event due at 900 is returned and set to 61000; a call
    // at 2000 passes it over, and if it was never settled a call at 61000 takes it again.
    PostgresPool::Lease c(pool_);
    // The commit does not wait for the disk: a claim lost in a server crash just leaves the event
    // due as before. SET LOCAL ends with the transaction, so the setting does not stay on the
    // pooled connection.
    const auto results = c->Pipeline({{"BEGIN", {}},
                                      {"SET LOCAL synchronous_commit = off", {}},
                                      {R"sql(
UPDATE webhook_outbox SET next_attempt = $2::int8
WHERE id IN (SELECT id FROM webhook_outbox WHERE state = 'pending' AND next_attempt <= $1::int8
             ORDER BY next_attempt, id LIMIT $3::int8 FOR UPDATE SKIP LOCKED)
RETURNING id, webhook_id, delivery_id, event, body, attempts::int8)sql",
                                       {now, lease_until, static_cast<std::int64_t>(limit)}},
                                      {"COMMIT", {}}});
    const auto& rows = results[2];
    std::vector<OutboxEvent> events;
    for (int row = 0; row < rows.Rows(); ++row) {
        events.push_back({rows.Integer(row, 0), rows.Integer(row, 1), rows.Text(row, 2),
                          rows.Text(row, 3), rows.Text(row, 4), rows.Integer(row, 5)});
    }
    // RETURNING promises no order, even though the inner SELECT sorts, so the events are put in
    // order of their ids here.
    std::sort(events.begin(), events.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    return events;
}

void PostgresStorage::Settle(const std::vector<OutboxSettlement>& settlements) {
    // As on SQLite, the bookkeeping needs no flush of its own: a lost settlement posts again.
    std::vector<Call> calls = {{"BEGIN", {}}, {"SET LOCAL synchronous_commit = off", {}}};
    // Each settlement overwrites state, attempts, next attempt and error with the values given. An
    // event deleted in the meantime, for instance by RemoveWebhook, matches no row and is no
    // error.
    for (const OutboxSettlement& s : settlements) {
        calls.push_back(
            {"UPDATE webhook_outbox SET state = $2, attempts = $3::int8, next_attempt = $4::int8, "
             "last_error = $5 WHERE id = $1::int8",
             {s.event_id, OutboxStateWord(s.state), s.attempts, s.next_attempt, s.error}});
    }
    calls.push_back({"COMMIT", {}});
    PostgresPool::Lease c(pool_);
    c->Pipeline(calls);
}

// Claimed events still count, since a claim leaves them pending; their next attempt is then the
// end of the lease.
OutboxPending PostgresStorage::Pending() {
    PostgresPool::Lease c(pool_);
    const auto rows =
        c->Run("SELECT count(*), min(next_attempt) FROM webhook_outbox WHERE state = 'pending'");
    const std::int64_t count = rows.Integer(0, 0);
    // min() over no rows is NULL, which Integer would read as 0, a time long past; the count
    // decides instead whether there is a time at all.
    return {count, count > 0 ? std::optional(rows.Integer(0, 1)) : std::nullopt};
}

void PostgresStorage::OnOutboxFilled(std::function<void()> filled) {
    // AddReport calls the callback while holding this mutex, so once this returns no other thread
    // is still running the old one.
    const std::lock_guard lock(outbox_mutex_);
    outbox_filled_ = std::move(filled);
}

}  // namespace kvo::service
