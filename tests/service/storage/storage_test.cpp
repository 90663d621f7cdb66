// The storage backends against real databases: each case runs on SQLite in a temporary folder
// and on a PostgreSQL server of its own (PostgresCluster), through StorageFactory as the
// service opens them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend_database.h"
#include "postgres_cluster.h"
#include "postgres_fleet_store.h"
#include "schema_migrations.h"
#include "sqlite_fleet_rows.h"
#include "sqlite_fleet_store.h"
#include "sqlite_storage.h"
#include "storage_factory.h"
#include "support/temp_dir.h"
#include "utc_time.h"

namespace kvo::service {
namespace {

using namespace std::chrono_literals;

// The machine's id is derived from the session's, so Session("a") belongs to "computer-a" and the
// listing test can filter by that name. The other texts are fixed, which makes two reports built
// from the same id equal under Text.
Report Session(const std::string& id) {
    Report r;
    r.type = ReportKind::kSession;
    r.document = "<session><session_id>" + id + "</session_id></session>";
    r.session_id = id;
    r.computer_id = "computer-" + id;
    r.application = "tolm_ob";
    return r;
}

// The computer is "c" whatever the id, so reports built here count as one machine's unless a test
// sets computer_id itself. The value with angle brackets must come back as it is, neither escaped
// nor cut.
Report System(const std::string& id) {
    Report r;
    r.type = ReportKind::kSystem;
    r.document = "<system/>";
    r.session_id = id;
    r.computer_id = "c";
    r.records = {{"71063", "0", "5", "RAM", "4096"}, {"71105", "1", "70", "GPU-X", "GTX <1080>"}};
    return r;
}

// No computer_id is set: a test report reaches its machine through the session of the same id. One
// item has two levels and the other none, so both a filled and an empty level list are stored and
// read back.
Report TestReport(const std::string& id) {
    Report r;
    r.type = ReportKind::kTest;
    r.document = "<test_report/>";
    r.session_id = id;
    r.test_id = "3d-game";
    r.summary = {{"min", "1", "pass"}, {"rec", "0", "fail"}};
    r.items = {{"71063",
                "ram.size",
                "4096",
                {{"min", "2 GB", "1", "pass", "ok"}, {"rec", "8 GB", "0", "fail", "too little"}}},
               {"71105", "video.chipset", "GTX", {}}};
    return r;
}

// Every field, so two reports compare as texts and a failure shows the difference.
std::string Text(const Report& r) {
    // The id and the time received belong to StoredReport, not to Report, so they are not in the
    // text and a test that cares about them compares them separately. Records, summary lines,
    // items and levels keep their order, so a reordered list counts as a difference.
    std::ostringstream out;
    out << ReportKindLetter(r.type) << '|' << r.document << '|' << r.session_id << '|'
        << r.computer_id << '|' << r.application << '|' << r.test_id << '\n';
    for (const auto& g : r.records) {
        out << "record " << g.id << ',' << g.index << ',' << g.score << ',' << g.cid << ','
            << g.value << '\n';
    }
    for (const auto& s : r.summary) {
        out << "summary " << s.level << ',' << s.score << ',' << s.result << '\n';
    }
    for (const auto& i : r.items) {
        out << "item " << i.id << ',' << i.name << ',' << i.value << '\n';
        for (const auto& l : i.levels) {
            out << "  level " << l.level << ',' << l.description << ',' << l.score << ','
                << l.result << ',' << l.analysis << '\n';
        }
    }
    return out.str();
}

// Fixture for the cases that run once per backend. A test gets a fresh folder and database,
// reaches them through Open and OpenFleet, and uses Execute where it needs rows or dates that the
// storage interface would not write.
class StorageTest : public ::testing::TestWithParam<std::string> {
  protected:
    StorageTest() : database_(GetParam(), dir_.path()), url_(database_.url()) {}

    // A new instance on the same database, as a second kvo-service or a restart would open it.
    std::unique_ptr<Storage> Open() { return StorageFactory::Open(url_, 8); }

    // The SQL goes past the Storage under test, straight to the database. One call may hold
    // several statements separated by semicolons, on either backend.
    void Execute(const std::string& sql) { database_.Execute(sql); }

    const SchemaMigrations& Migrations() const {
        return database_.postgres() ? SchemaMigrations::Postgres() : SchemaMigrations::Sqlite();
    }

    // The database as a kvo-service of schema `version` left it, before any report.
    void MigrateTo(std::size_t version) {
        // From(0) gives the steps from an empty database on, and the first `version` of them are
        // run: MigrateTo(4) executes steps[0] to steps[3]. The version must not exceed the number
        // of steps, as the index is not checked.
        const std::vector<std::string> steps = Migrations().From(0);
        for (std::size_t i = 0; i < version; ++i) {
            Execute(steps[i]);
        }
        // The steps run by hand above leave no note of themselves here, so the version is written
        // separately. A later Open finds this row and goes on with the steps after it.
        Execute(
            "CREATE TABLE schema_version (version INTEGER NOT NULL);"
            "INSERT INTO schema_version VALUES (" +
            std::to_string(version) + ");");
    }

    // The fleet store reads the same database as the Storage. The tests open a Storage first,
    // because that creates or upgrades the tables the fleet store queries. SQLite's store takes a
    // plain file path, so the "sqlite:" prefix is cut from the URL.
    std::unique_ptr<FleetStore> OpenFleet() const {
        if (database_.postgres()) {
            return std::make_unique<PostgresFleetStore>(url_, 1);
        }
        return std::make_unique<SqliteFleetStore>(url_.substr(std::string("sqlite:").size()));
    }

    // The order of these members matters: they are built from top to bottom, the database inside
    // the folder and the URL from the database. They go in reverse order, so the database is gone
    // before its folder is removed.
    kvo::testing::TempDir dir_;
    testing::BackendDatabase database_;
    const std::string url_;
};

TEST_P(StorageTest, StoresEachKindOfReportWholeAndReadsItBack) {
    Report unreadable;
    unreadable.type = ReportKind::kSession;
    // The explicit length keeps the bytes after the NUL: 2 + 9 before it, the NUL itself and 12
    // after it make 24. Without it the string would end at the NUL with 11 bytes, and a backend
    // that cuts documents there would pass unnoticed.
    unreadable.document = std::string("\xff\xfe not XML \0 after a NUL", 24);
    const std::vector<Report> reports = {Session("a"), System("b"), TestReport("c"), unreadable};
    std::vector<std::int64_t> ids;
    {
        // This instance is closed at the end of the block, and the reports are read through a new
        // one. What comes back has therefore been in the database, not just in the memory of the
        // instance that stored it.
        auto storage = Open();
        for (const auto& report : reports) {
            ids.push_back(storage->AddReport(report));
        }
    }
    const auto stored = Open()->Reports();
    ASSERT_EQ(stored.size(), reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(stored[i].id, ids[i]);
        EXPECT_EQ(Text(stored[i].report), Text(reports[i]));
        // The moment of storing is not known exactly, so just the form is checked by its length:
        // 24 characters, with milliseconds and a final Z.
        EXPECT_EQ(stored[i].received.size(), std::string("2026-01-31T12:00:00.000Z").size())
            << stored[i].received;
    }
}

// Builds a listing filter in one expression. An empty text, std::nullopt and a limit of 0 each
// leave that filter out, as the first case of the listing test shows.
ReportQuery Query(std::string since, std::string computer_id, std::optional<ReportKind> type,
                  std::size_t limit) {
    ReportQuery query;
    query.since = std::move(since);
    query.computer_id = std::move(computer_id);
    query.type = type;
    query.limit = limit;
    return query;
}

// The listing kvo-service reports prints: oldest first, each filter narrowing it.
TEST_P(StorageTest, ListingFiltersBySinceComputerTypeAndLimit) {
    auto storage = Open();
    // The elements of a braced list are evaluated from left to right, so ids follows the order of
    // storing and the cases can name reports by their position in it.
    const std::vector<std::int64_t> ids = {
        storage->AddReport(Session("a")),     // computer-a, made old below
        storage->AddReport(System("b")),      // computer c
        storage->AddReport(TestReport("a")),  // computer-a through session a
        storage->AddReport(Session("d")),     // computer-d
    };
    // AddReport stamps the time itself, so the first report is made old directly in the database.
    // The other three keep the present time, which puts them after the 2021 date used in the
    // cases.
    Execute("UPDATE reports SET received = '2020-01-01T00:00:00Z' WHERE id = " +
            std::to_string(ids[0]));
    struct Case {
        ReportQuery query;
        std::vector<std::size_t> expected;  // positions in ids
        const char* why;
    };
    // For "computer-a" the expected positions are 0 and 2: the session names the computer, while
    // the test report has no computer of its own and is found through session "a". In the last
    // case the date drops 0, the type leaves just 3, and the limit of 5 cuts nothing.
    const Case cases[] = {
        {Query("", "", std::nullopt, 0), {0, 1, 2, 3}, "no filter: every report, oldest first"},
        {Query("", "", ReportKind::kTest, 0), {2}, "one type"},
        {Query("", "computer-a", std::nullopt, 0),
         {0, 2},
         "a computer's session and its test report"},
        {Query("", "c", std::nullopt, 0), {1}, "a computer's system report"},
        {Query("", "nobody", std::nullopt, 0), {}, "an unknown computer"},
        {Query("2021-01-01", "", std::nullopt, 0), {1, 2, 3}, "received since a day"},
        {Query("2019-12-31T23:59:59", "", std::nullopt, 0),
         {0, 1, 2, 3},
         "since a time to the second"},
        {Query("", "", std::nullopt, 2), {0, 1}, "the first N"},
        {Query("2021-01-01", "", ReportKind::kSession, 5), {3}, "filters together"},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> listed;
        storage->ForEachReport(c.query,
                               [&](const StoredReport& stored) { listed.push_back(stored.id); });
        std::vector<std::int64_t> expected;
        for (std::size_t at : c.expected) {
            expected.push_back(ids[at]);
        }
        EXPECT_EQ(listed, expected) << c.why;
    }
    // The tests are imported as photo, then office, and must come back sorted by id, not in the
    // order of import.
    storage->ReplaceTests({{"photo", "Photo editor", {}}, {"office", "Office suite", {}}});
    const auto tests = storage->Tests();
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0].id + "|" + tests[0].description, "office|Office suite");
    EXPECT_EQ(tests[1].id, "photo");
}

// A listing longer than the pages a backend reads in comes out whole and in order.
TEST_P(StorageTest, ListingReadsPastItsPages) {
    auto storage = Open();
    constexpr int kReports = 600;
    for (int i = 0; i < kReports; ++i) {
        storage->AddReport(Session(std::to_string(i)));
    }
    // Ids must rise strictly from above 0, so a report delivered twice where two pages meet, or a
    // page out of order, clears `ordered`. The count then shows whether one was left out.
    std::int64_t last = 0;
    int count = 0;
    bool ordered = true;
    storage->ForEachReport({}, [&](const StoredReport& stored) {
        ordered = ordered && stored.id > last;
        last = stored.id;
        ++count;
    });
    EXPECT_EQ(count, kReports);
    EXPECT_TRUE(ordered);
    count = 0;
    // A limit must hold across pages as well: exactly 257 reports, not the number rounded to whole
    // pages.
    storage->ForEachReport(Query("", "", std::nullopt, 257), [&](const StoredReport&) { ++count; });
    EXPECT_EQ(count, 257);
}

TEST_P(StorageTest, ReportsFromManyThreadsAreEachStoredOnce) {
    auto storage = Open();
    constexpr int kThreads = 16, kEach = 25;
    std::vector<std::thread> threads;
    // The outer vector gets its full size before the threads start, and a thread appends to its
    // own inner vector alone. That is why no lock is needed; growing the outer vector inside the
    // threads would be a data race.
    std::vector<std::vector<std::int64_t>> ids(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // The thread's number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kEach; ++r) {
                ids[static_cast<size_t>(t)].push_back(
                    storage->AddReport(Session(std::to_string(t) + "-" + std::to_string(r))));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // A set drops duplicates, so 400 distinct ids from 16 threads of 25 reports mean that no id
    // was handed out twice.
    std::set<std::int64_t> distinct;
    for (const auto& list : ids) {
        distinct.insert(list.begin(), list.end());
    }
    EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
    // A multiset keeps duplicates, so a report stored twice would show as a count of 2 for its
    // session, and a lost one as 0.
    std::multiset<std::string> sessions;
    for (const auto& stored : storage->Reports()) {
        sessions.insert(stored.report.session_id);
    }
    EXPECT_EQ(sessions.size(), size_t{kThreads * kEach});
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kEach; ++r) {
            EXPECT_EQ(sessions.count(std::to_string(t) + "-" + std::to_string(r)), 1u);
        }
    }
}

TEST_P(StorageTest, CataloguesAreMatchedAsImported) {
    auto storage = Open();
    EXPECT_TRUE(storage->CataloguesEmpty());
    // The GPU rows hold a vendor and a device, and the second one has an empty device, so it
    // stands for the whole vendor. The CPU and OS rows hold a text to look for within the reported
    // name. Prefix and letter case differ on purpose between the rows and the questions below.
    storage->ReplaceScores({
        {ScoreKind::kGpu, "10de", "1b80", "", "70", "GPU-EXACT"},
        {ScoreKind::kGpu, "0x10DE", "", "", "40", "GPU-VENDOR"},
        {ScoreKind::kCpu, "", "", "Core(TM)", "50", "CPU-CORE"},
        {ScoreKind::kCpu, "", "", "core(tm) i7", "80", "CPU-I7"},
        {ScoreKind::kOs, "", "", "Debian GNU/Linux 12", "90", "OS-DEBIAN"},
    });
    storage->ReplaceTests({{"office",
                            "Office suite",
                            {{"71063", "ram.size", {{"min", "2 GB", "2048", "ge", "value"}}},
                             {"71061", "cpu.name", {}}}}});
    EXPECT_FALSE(storage->CataloguesEmpty());

    // Turns an answer into one text such as "GPU-EXACT=70", or "none" for no match, so a failing
    // case shows both the row chosen and its score.
    const auto id = [](const std::optional<ScoreMatch>& m) {
        return m ? m->catalogue_id + "=" + m->score : std::string("none");
    };
    // An id matches whatever its 0x prefix, letter case or leading zeros: "01b80" finds the row of
    // 1b80. An exact device wins over the vendor's row, which answers for device 2204. The i7 name
    // contains both CPU texts and gets the longer one, while the i5 name contains just "Core(TM)".
    const struct {
        std::string answer, expected;
    } cases[] = {
        {id(storage->MatchGpu("0x10de", "0x1B80")), "GPU-EXACT=70"},
        {id(storage->MatchGpu("10DE", "01b80")), "GPU-EXACT=70"},
        {id(storage->MatchGpu("10de", "2204")), "GPU-VENDOR=40"},
        {id(storage->MatchGpu("1002", "1b80")), "none"},
        {id(storage->MatchText(ScoreKind::kCpu, "Intel(R) Core(TM) i7-8700")), "CPU-I7=80"},
        {id(storage->MatchText(ScoreKind::kCpu, "Intel(R) Core(TM) i5-8400")), "CPU-CORE=50"},
        {id(storage->MatchText(ScoreKind::kOs, "Debian GNU/Linux 11")), "none"},
        {id(storage->MatchText(ScoreKind::kOs, "debian gnu/linux 12 (bookworm)")), "OS-DEBIAN=90"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, c.expected);
    }

    const auto test = storage->FindTest("office");
    // The assertion ends the test when nothing was found, before the optional is dereferenced
    // below. The size checks guard the indexed accesses in the same way.
    ASSERT_TRUE(test);
    EXPECT_EQ(test->description, "Office suite");
    ASSERT_EQ(test->items.size(), 2u);
    EXPECT_EQ(test->items[1].name, "cpu.name");
    ASSERT_EQ(test->items[0].levels.size(), 1u);
    EXPECT_EQ(test->items[0].levels[0].value, "2048");
    EXPECT_EQ(test->items[0].levels[0].op, "ge");
    EXPECT_FALSE(storage->FindTest("missing"));

    // Replacing with an empty list clears a catalogue. The importing instance must see that at
    // once, so a match that succeeded before now gives none.
    storage->ReplaceScores({});
    storage->ReplaceTests({});
    EXPECT_TRUE(storage->CataloguesEmpty());
    EXPECT_EQ(id(storage->MatchGpu("10de", "1b80")), "none");
}

TEST_P(StorageTest, AnImportOnOneInstanceReachesAnother) {
    auto importer = Open();
    auto server = Open();
    // The server is asked once before the import. If an instance keeps its catalogue in memory, it
    // now holds the empty one and has to notice the change made through the other instance.
    EXPECT_FALSE(server->MatchText(ScoreKind::kOs, "Plan 9"));
    importer->ReplaceScores({{ScoreKind::kOs, "", "", "Plan 9", "7", "OS-PLAN9"}});
    const auto deadline = std::chrono::steady_clock::now() + 60s;  // a hang guard
    std::optional<ScoreMatch> match;
    // The match is tried before the clock is looked at, so at least one attempt is made. When the
    // time runs out, `match` is still empty and the assertion after the loop fails instead of the
    // test hanging.
    while (!(match = server->MatchText(ScoreKind::kOs, "Plan 9")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(match);
    EXPECT_EQ(match->catalogue_id, "OS-PLAN9");
}

// Both instances replace the whole test catalogue ten times over. Which one comes last is open,
// but the result must be the work of a single import: two tests left would mean that one import's
// delete and insert had mixed with the other's.
TEST_P(StorageTest, ImportsOnTwoInstancesAtOnceReplaceOneAfterTheOther) {
    std::vector<std::unique_ptr<Storage>> instances;
    instances.push_back(Open());
    instances.push_back(Open());
    std::vector<std::thread> importers;
    for (size_t i = 0; i < instances.size(); ++i) {
        importers.emplace_back([&, i] {
            const std::string id = "test-" + std::to_string(i);
            for (int round = 0; round < 10; ++round) {
                instances[i]->ReplaceTests(
                    {{id, "by instance " + std::to_string(i), {{"71063", "ram.size", {}}}}});
            }
        });
    }
    for (auto& importer : importers) {
        importer.join();
    }
    const auto tests = Open()->Tests();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_TRUE(tests[0].id == "test-0" || tests[0].id == "test-1") << tests[0].id;
}

TEST_P(StorageTest, PruneRemovesOldReportsOfATypeInBatches) {
    auto storage = Open();
    for (const auto& r :
         {Session("old"), System("old"), System("old"), System("old"), TestReport("old")}) {
        storage->AddReport(r);
    }
    // The pauses on both sides keep the cut clearly between the old and the new reports. Times are
    // stored to the millisecond, so without them a report could carry the same time as the cut.
    std::this_thread::sleep_for(20ms);
    const auto cut = std::chrono::system_clock::now();
    std::this_thread::sleep_for(20ms);
    for (const auto& r : {Session("new"), System("new"), TestReport("new")}) {
        storage->AddReport(r);
    }

    // Three old system reports with batches of 2 need more than one batch, and the result is the
    // total over the batches. Of 8 reports 5 remain; the next call, without a type, takes the old
    // session and the old test report.
    EXPECT_EQ(storage->PruneReports({cut, ReportKind::kSystem, 2}), 3u);
    EXPECT_EQ(storage->Reports().size(), 5u);
    EXPECT_EQ(storage->PruneReports({cut, std::nullopt, 1000}), 2u);
    std::vector<std::string> left;
    for (const auto& stored : storage->Reports()) {
        left.push_back(std::string(ReportKindLetter(stored.report.type)) +
                       stored.report.session_id);
    }
    // A report's kind letter precedes its session id: "s" for a session, "i" for a system report,
    // "t" for a test report. The new reports remain in the order they were stored.
    EXPECT_EQ(left, (std::vector<std::string>{"snew", "inew", "tnew"}));
    // The details of the pruned reports went with them: a report stored again reads back whole.
    storage->AddReport(TestReport("again"));
    EXPECT_EQ(Text(storage->Reports().back().report), Text(TestReport("again")));
    EXPECT_EQ(storage->PruneReports({cut, std::nullopt, 1000}), 0u);
}

// The store hands over the machines in batches; they are appended in the order they arrive, so a
// test sees one list however the store divided it. The callback's batch is copied, not kept by
// reference.
std::vector<FleetSystem> LatestSystems(FleetStore& fleet, const std::vector<std::string>& ids) {
    std::vector<FleetSystem> systems;
    fleet.LatestSystems(ids, 2, [&](std::vector<FleetSystem>& batch) {
        systems.insert(systems.end(), batch.begin(), batch.end());
    });
    return systems;
}

// Evaluation reads each machine's latest records whole: texts with digits and colons, other
// scripts and empty ones, in report order, only of the ids asked for, and none once pruned.
TEST_P(StorageTest, LatestSystemsHoldEachMachinesLatestRecordsAsReported) {
    auto storage = Open();
    const std::unique_ptr<FleetStore> fleet = OpenFleet();
    Report first = System("a");
    first.computer_id = "first";
    Report latest = first;
    // This second report of the same machine replaces the first in the answer. "12:34:" looks like
    // a length prefix to a reader that unpacks records carelessly, the escapes are two non-ASCII
    // letters in UTF-8, and 71060 is there to be left out because nobody asks for it.
    latest.records = {{"71063", "0", "5", "", "12:34:"},
                      {"71105", "1", "", "", "Grafik \xc3\x84\xc3\x96 <&>"},
                      {"71060", "0", "7", "", "left out"},
                      {"71105", "2", "70", "", ""}};
    Report other = System("b");
    other.computer_id = "other";
    for (const Report& r : {first, latest, other}) {
        storage->AddReport(r);
    }
    // The ids are asked for with 71105 first, yet the expected texts begin with 71063: the records
    // follow the order of the report, not that of the request.
    const std::vector<FleetSystem> systems = LatestSystems(*fleet, {"71105", "71063"});
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0].computer_id, "first");
    std::vector<std::string> texts;
    for (const FleetRecord& r : systems[0].records) {
        texts.push_back(r.value_id + "/" + r.index + "/" + r.score + "/" + r.value);
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"71063/0/5/12:34:", "71105/1//Grafik \xc3\x84\xc3\x96 <&>",
                                        "71105/2/70/"}));
    EXPECT_EQ(systems[1].computer_id, "other");
    EXPECT_EQ(systems[1].records.size(), 2u);
    // A machine that has none of the values asked for is still listed, with an empty record list.
    // It is missing altogether just when its system reports are gone, as the last check shows.
    EXPECT_EQ(LatestSystems(*fleet, {"71254"}).at(0).records.size(), 0u);
    // A cut a second ahead: reports stored within the current millisecond are older than it too.
    EXPECT_EQ(
        storage->PruneReports({std::chrono::system_clock::now() + 1s, ReportKind::kSystem, 10}),
        3u);
    EXPECT_TRUE(LatestSystems(*fleet, {"71105"}).empty());
}

TEST(SqliteFleetRowsTest, DamagedPackedRecordsAreRefused) {
    // Packed records are texts with their length in front, four to a record. The inputs break this
    // in different ways: 5 characters promised and 4 present, a record that ends after one text, a
    // length that is no number, and a record that ends after two texts.
    for (const char* packed : {"5:7106", "5:71063", "x:1", "3:abc1:0"}) {
        EXPECT_THROW(SqliteFleetRows::Unpack(packed, [](auto, auto, auto, auto) {}),
                     std::runtime_error)
            << packed;
    }
}

// The summary's counts follow the reports stored and pruned, and its last day starts at the very
// time given, within an hour as across hours.
TEST_P(StorageTest, SummaryCountsFollowStoredAndPrunedReports) {
    auto storage = Open();
    const std::unique_ptr<FleetStore> fleet = OpenFleet();
    // Taken before the first report is stored, so the four reports are not older than this moment
    // and the offsets below are measured from it.
    const auto stored = std::chrono::system_clock::now();
    for (const auto& r : {Session("a"), System("a"), System("a"), TestReport("a")}) {
        storage->AddReport(r);
    }
    // Counts the reports received since `stored` plus the offset. From two hours or one
    // millisecond before, the count is 4; from an hour ahead it is 0, so the start is not rounded
    // down to a whole hour or day.
    const auto last_day = [&](std::chrono::system_clock::duration from) {
        return fleet->Summary(UtcTimeText(stored + from)).reports_last_day;
    };
    EXPECT_EQ(last_day(-2h), 4);
    EXPECT_EQ(last_day(-1ms), 4);
    EXPECT_EQ(last_day(1h), 0);
    std::this_thread::sleep_for(20ms);
    const auto cut = std::chrono::system_clock::now();
    storage->AddReport(System("b"));
    EXPECT_EQ(fleet->Summary(UtcTimeText(cut)).reports_last_day, 1);
    // Batches of 1 make the two old system reports go in separate steps, and the counts must
    // follow both. System "b" is newer than the cut and stays, so one report of each kind remains
    // and the last day counts 3.
    EXPECT_EQ(storage->PruneReports({cut, ReportKind::kSystem, 1}), 2u);
    const FleetSummary summary = fleet->Summary(UtcTimeText(stored - 1h));
    EXPECT_EQ(summary.reports.at(ReportKind::kSession), 1);
    EXPECT_EQ(summary.reports.at(ReportKind::kSystem), 1);
    EXPECT_EQ(summary.reports.at(ReportKind::kTest), 1);
    EXPECT_EQ(summary.reports_last_day, 3);
    EXPECT_LE(summary.first_report, summary.last_report);
    EXPECT_GE(summary.first_report, UtcTimeText(stored - 1s));
}

TEST_P(StorageTest, PruneIsSafeWhileReportsArrive) {
    auto storage = Open();
    for (int i = 0; i < 30; ++i) {
        // Odd numbers make system reports and even ones test reports, so the 30 old reports are 15
        // of each kind and the prune has to clear the detail tables of both.
        storage->AddReport(i % 2 ? System("old") : TestReport("old"));
    }
    std::this_thread::sleep_for(20ms);
    const auto cut = std::chrono::system_clock::now();
    std::this_thread::sleep_for(20ms);
    std::atomic<int> acknowledged = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int r = 0; r < 25; ++r) {
                storage->AddReport(TestReport("new"));
                ++acknowledged;
            }
        });
    }
    std::size_t pruned = 0;
    // Pruning repeats while the four writers store their 100 reports, in small batches so that the
    // deletes and inserts mix. An exception in a writer would end the whole program through
    // std::terminate, so this loop does not wait for a count that cannot come.
    while (acknowledged < 100) {
        pruned += storage->PruneReports({cut, std::nullopt, 3});
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // The writers may finish before the loop has run even once, so a last prune after the join
    // makes the total of 30 certain.
    pruned += storage->PruneReports({cut, std::nullopt, 3});
    EXPECT_EQ(pruned, 30u);
    const auto stored = storage->Reports();
    EXPECT_EQ(stored.size(), 100u);
    // A right number of reports is not enough: the full text shows that the prune took no summary,
    // item or level rows of a report that was just stored.
    for (const auto& s : stored) {
        EXPECT_EQ(Text(s.report), Text(TestReport("new")));
    }
}

TEST_P(StorageTest, UpgradesAnOlderSchemaWithoutLosingAReport) {
    // Just the first step is run, which gives the oldest schema. The rows below rely on an empty
    // table numbering its reports from 1: the session is report 1 and the system report is report
    // 2.
    Execute(Migrations().From(0)[0]);
    Execute(
        "CREATE TABLE schema_version (version INTEGER NOT NULL);"
        "INSERT INTO schema_version VALUES (1);"
        "INSERT INTO reports (type, document) VALUES ('s', '<session/>');"
        "INSERT INTO sessions VALUES (1, 'kept', 'c', 'a');"
        "INSERT INTO reports (type, document) VALUES ('i', '<system/>');"
        "INSERT INTO system_reports VALUES (2, 'kept', 'c');"
        "INSERT INTO system_records VALUES (2, 0, '71060', '0', '', '', 'Plan 9 from Bell Labs');");
    auto storage = Open();
    const auto stored = storage->Reports();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].report.session_id, "kept");
    // The search table is filled from the machines and values already there.
    const std::unique_ptr<FleetStore> fleet = OpenFleet();
    // "C" is found through the computer id, since the value has no such letter; "bell lab" ends
    // inside a word and "9 f" spans two. So the search ignores case and matches a part anywhere. A
    // text longer than the value, as in the check after the loop, finds nothing.
    for (const std::string q : {"C", "bell lab", "9 f"}) {
        const auto found = fleet->Machines({q, "", 10, {"71060"}, {}});
        ASSERT_EQ(found.size(), 1u) << q;
        EXPECT_EQ(found[0].computer_id, "c");
        EXPECT_EQ(found[0].values.at("71060"), "Plan 9 from Bell Labs");
    }
    EXPECT_TRUE(fleet->Machines({"bell labs inc", "", 10, {}, {}}).empty());
    // Evaluation reads the machines' latest records as they were before the upgrade.
    const std::vector<FleetSystem> systems = LatestSystems(*fleet, {"71060"});
    ASSERT_EQ(systems.size(), 1u);
    ASSERT_EQ(systems[0].records.size(), 1u);
    EXPECT_EQ(systems[0].records[0].value, "Plan 9 from Bell Labs");
    // The reports counted for the summary start with those already stored.
    const FleetSummary summary = fleet->Summary("2000-01-01T00:00:00.000Z");
    EXPECT_EQ(summary.reports.at(ReportKind::kSession), 1);
    EXPECT_EQ(summary.reports.at(ReportKind::kSystem), 1);
    EXPECT_EQ(summary.reports_last_day, 2);
    // The inserted reports got their time from the column's default, so they are less than a day
    // old. A prune that removes none shows that the upgrade did not turn them into old ones.
    EXPECT_EQ(storage->PruneReports({std::chrono::system_clock::now() - 24h, std::nullopt, 10}),
              0u);
    storage->ReplaceScores({{ScoreKind::kOs, "", "", "Plan 9", "7", "OS-PLAN9"}});
    EXPECT_TRUE(storage->MatchText(ScoreKind::kOs, "Plan 9"));
}

// A database of the schema before the change history keeps its reports, and the first system
// report after the upgrade is compared with the machine's last one from before it.
TEST_P(StorageTest, UpgradesTheSchemaBeforeChangesAndComparesWithItsReports) {
    MigrateTo(4);
    Execute(
        "INSERT INTO reports (type, document) VALUES ('i', '<system/>');"
        "INSERT INTO system_reports VALUES (1, 's', 'c');"
        "INSERT INTO system_records VALUES (1, 0, '71060', '0', '', '', 'Plan 9 from Bell Labs');");
    auto storage = Open();
    ASSERT_EQ(storage->Reports().size(), 1u);
    Report system;
    system.type = ReportKind::kSystem;
    system.document = "<system/>";
    system.computer_id = "c";
    // The old report had just 71060. The new one changes it and also brings 71076, yet a single
    // change is expected, that of 71060, with both its old and its new value.
    system.records = {{"71060", "0", "", "", "Debian"}, {"71076", "0", "", "", "1000"}};
    const std::int64_t id = storage->AddReport(system);
    const std::unique_ptr<FleetStore> fleet = OpenFleet();
    FleetChangeQuery query;
    query.computer_id = "c";
    const auto changes = fleet->Changes(query);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value_id, "71060");
    EXPECT_EQ(changes[0].change, "changed");
    EXPECT_EQ(changes[0].old_value, "Plan 9 from Bell Labs");
    EXPECT_EQ(changes[0].new_value, "Debian");
    // Report 1 is the one inserted by hand before the upgrade, so the comparison reached back to a
    // report that this schema version did not store itself.
    EXPECT_EQ(changes[0].previous_report_id, 1);
    EXPECT_EQ(changes[0].report_id, id);
    EXPECT_EQ(storage->Reports().size(), 2u);
}

// A database of the schema before labels (version 6) keeps every report and its history; its
// machines take labels, and a label's search text stays while the machine's values change.
TEST_P(StorageTest, UpgradesTheSchemaBeforeLabelsKeepingEveryReport) {
    MigrateTo(6);
    Execute(
        "INSERT INTO reports (type, document) VALUES ('s', '<session/>');"
        "INSERT INTO sessions VALUES (1, 's', 'c', 'a');"
        "INSERT INTO reports (type, document) VALUES ('i', '<system/>');"
        "INSERT INTO system_reports VALUES (2, 's', 'c');"
        "INSERT INTO system_records VALUES (2, 0, '71063', '0', '', '', '4096');"
        "INSERT INTO reports (type, document) VALUES ('t', '<tests/>');"
        "INSERT INTO tests VALUES (3, 's', 'office');"
        "INSERT INTO test_summary VALUES (3, 0, 'min', '1', 'Pass');"
        "INSERT INTO change_events (computer_id, report_id, previous_report_id, received, "
        "value_id, idx, change, old_value, new_value) "
        "SELECT 'c', 2, 1, received, '71063', '0', 'changed', '2048', '4096' FROM reports "
        "WHERE id = 2;");
    // The texts follow Text: kind, document, session, computer, application and test, then a line
    // for each detail. The test report has neither computer nor application, hence the three bars
    // in a row before "office".
    const std::vector<std::string> before = {"s|<session/>|s|c|a|\n",
                                             "i|<system/>|s|c||\nrecord 71063,0,,,4096\n",
                                             "t|<tests/>|s|||office\nsummary min,1,Pass\n"};
    auto storage = Open();
    std::vector<std::string> kept;
    for (const StoredReport& stored : storage->Reports()) {
        kept.push_back(Text(stored.report));
    }
    EXPECT_EQ(kept, before);
    const std::unique_ptr<FleetStore> fleet = OpenFleet();
    FleetChangeQuery query;
    query.computer_id = "c";
    ASSERT_EQ(fleet->Changes(query).size(), 1u);

    // The label carries the text "4096", the same as the machine's memory at this moment. Once the
    // memory changes to 8192, a search for "4096" can find the machine through the label alone,
    // which shows that refreshing the values leaves the label's text in place.
    ASSERT_TRUE(fleet->PutLabel("c", {"Lab bench", "", {"4096"}, {}}));
    Report system;
    system.type = ReportKind::kSystem;
    system.document = "<system/>";
    system.computer_id = "c";
    system.records = {{"71063", "0", "", "", "8192"}};
    storage->AddReport(system);
    for (const std::string q : {"lab bench", "4096", "8192"}) {
        const auto found = fleet->Machines({q, "", 10, {"71063"}, {}});
        ASSERT_EQ(found.size(), 1u) << q;
        EXPECT_EQ(found[0].name, "Lab bench");
        EXPECT_EQ(found[0].values.at("71063"), "8192");
    }
    // One event was inserted by hand before the upgrade, and the new report adds the change from
    // 4096 to 8192.
    EXPECT_EQ(fleet->Changes(query).size(), 2u);
    EXPECT_EQ(storage->Reports().size(), 4u);
    // The daily roll-ups start from the machine's latest reports from before the upgrade.
    storage->RollUpTrends(std::nullopt);
    // A day far after the reports gives the last rolled-up state: one machine, with 8192. The
    // trend for that day likewise holds one row with the state carried into it; the report had
    // just a "min" result, so the other two places are empty.
    const FleetValuesAsOf ram = fleet->ValueCountsAsOf("71063", "2999-01-01");
    EXPECT_EQ(ram.counts, (std::vector<std::pair<std::string, std::int64_t>>{{"8192", 1}}));
    EXPECT_EQ(ram.systems, 1);
    const auto trend = fleet->TestTrend("office", "2999-01-01", "2999-01-01");
    ASSERT_EQ(trend.size(), 1u);
    EXPECT_EQ(trend[0].results, (std::array<std::string, 3>{"Pass", "", ""}));
    EXPECT_EQ(trend[0].machines, 1);
}

// The trend rows as "day result machines", in a stable order.
std::vector<std::string> TrendText(const std::vector<FleetTrendRow>& rows) {
    // Just the first of the three results is shown. A row that holds the state before the range
    // has an empty day, so its text starts with a space and sorts ahead of the dated rows.
    std::vector<std::string> text;
    for (const FleetTrendRow& row : rows) {
        text.push_back(row.day + " " + row.results[0] + " " + std::to_string(row.machines));
    }
    std::sort(text.begin(), text.end());
    return text;
}

// Each day counts a machine by its latest outcome that day; a day without reports carries the
// day before; a roll-up goes on from each machine's last known state; prune leaves it all.
TEST_P(StorageTest, RollsUpEachDayByEachMachinesLatestOutcome) {
    auto storage = Open();
    const std::unique_ptr<FleetStore> fleet = OpenFleet();
    int id = 0;
    // Stores a report with a chosen time, which AddReport would set itself, and an explicit id,
    // then the detail rows given as SQL. The type is 'x' for them all, so the roll-up has to go by
    // the detail tables.
    const auto add = [&](const std::string& received, const std::string& sql) {
        ++id;
        Execute("INSERT INTO reports (id, type, received, document) VALUES (" + std::to_string(id) +
                ", 'x', '" + received + "', '<x/>');" + sql);
    };
    // The SQL is put together before `add` raises the counter, so the report it belongs to is id +
    // 1. The same holds for `system` below.
    const auto test = [&](const std::string& received, const std::string& session,
                          const std::string& result) {
        add(received, "INSERT INTO tests VALUES (" + std::to_string(id + 1) + ", '" + session +
                          "', 'office'); INSERT INTO test_summary VALUES (" +
                          std::to_string(id + 1) + ", 0, 'min', '1', '" + result + "');");
    };
    const auto system = [&](const std::string& received, const std::string& ram) {
        add(received, "INSERT INTO system_reports VALUES (" + std::to_string(id + 1) +
                          ", 'sa', 'a'); INSERT INTO system_records VALUES (" +
                          std::to_string(id + 1) + ", 0, '71063', '0', '', '', '" + ram + "');");
    };
    // The session rows name reports 1 and 2 literally, so these two calls must stay the first
    // ones. They tie session "sa" to machine a and "sb" to machine b, through which the test
    // results find their machines.
    add("2026-12-01T09:00:00.000Z", "INSERT INTO sessions VALUES (1, 'sa', 'a', 'x');");
    add("2026-12-01T09:00:00.000Z", "INSERT INTO sessions VALUES (2, 'sb', 'b', 'x');");
    system("2026-12-01T09:01:00.000Z", "4096");
    test("2026-12-01T10:00:00.000Z", "sa", "Pass");
    test("2026-12-01T11:00:00.000Z", "sb", "Fail");
    test("2026-12-01T15:00:00.000Z", "sa", "Fail");  // a's latest that day
    test("2026-12-03T10:00:00.000Z", "sa", "Pass");
    system("2026-12-03T10:01:00.000Z", "8192");
    storage->RollUpTrends(std::nullopt);
    // Dated rows are changes, not totals. On the 1st machine a ends with Fail, as b does, giving
    // Fail 2; on the 3rd a moves to Pass, giving Fail -1 and Pass 1. The 2nd has no row of its
    // own.
    EXPECT_EQ(
        TrendText(fleet->TestTrend("office", "2026-11-30", "2026-12-04")),
        (std::vector<std::string>{"2026-12-01 Fail 2", "2026-12-03 Fail -1", "2026-12-03 Pass 1"}));
    // The day asked for has no reports, so the one row is the state carried into the range, with
    // an empty day: both machines at Fail.
    EXPECT_EQ(TrendText(fleet->TestTrend("office", "2026-12-02", "2026-12-02")),
              (std::vector<std::string>{" Fail 2"}));

    // A later roll-up starts from the state the first one left.
    test("2026-12-05T10:00:00.000Z", "sa", "Fail");
    storage->RollUpTrends(std::nullopt);
    // Rolling up twice in a row must give the same as once. Counting the 5th again would double
    // the changes expected below.
    storage->RollUpTrends(std::nullopt);
    // The range opens with b at Fail and a at Pass; then a's change on the 5th adds one to Fail
    // and takes one from Pass. Together that makes two machines at Fail.
    EXPECT_EQ(TrendText(fleet->TestTrend("office", "2026-12-05", "2026-12-09")),
              (std::vector<std::string>{" Fail 1", " Pass 1", "2026-12-05 Fail 1",
                                        "2026-12-05 Pass -1"}));
    // Writes the state of a day as the number of machines followed by value:machines pairs. "1
    // 4096:1" means one machine with a known value, and that value is 4096; before the first
    // report the text is just "0".
    const auto ram = [&](const std::string& day) {
        const FleetValuesAsOf counts = fleet->ValueCountsAsOf("71063", day);
        std::string text = std::to_string(counts.systems);
        for (const auto& [value, machines] : counts.counts) {
            text += " " + value + ":" + std::to_string(machines);
        }
        return text;
    };
    const std::vector<std::string> before_prune = {ram("2026-11-30"), ram("2026-12-02"),
                                                   ram("2026-12-31")};
    EXPECT_EQ(before_prune, (std::vector<std::string>{"0", "1 4096:1", "1 8192:1"}));

    EXPECT_EQ(storage->PruneReports({std::chrono::system_clock::now(), std::nullopt, 1000}),
              static_cast<std::size_t>(id));
    EXPECT_EQ(TrendText(fleet->TestTrend("office", "2026-12-05", "2026-12-09")).size(), 4u);
    EXPECT_EQ((std::vector<std::string>{ram("2026-11-30"), ram("2026-12-02"), ram("2026-12-31")}),
              before_prune);
}

// Past the first thousand machines probed in order, a search goes through the trigram index
// (or, for a text of one or two characters, the search table); the answers are the same.
TEST_P(StorageTest, SearchesFindTheSameMachinesThroughTheIndex) {
    constexpr int kMachines = 1200;
    // The two special values sit at machines 1100 and 1150, past the first thousand in the order
    // of ids, so a search that looked no further would miss them.
    const auto value = [](int i) {
        return i == 1100   ? std::string("Plan 9 from Bell Labs")
               : i == 1150 ? std::string("Zq")
                           : "Debian " + std::to_string(i);
    };
    const std::unique_ptr<Storage> storage = Open();
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Writer w takes machines w, w + 8, w + 16 and so on, so each of the 1200 machines is
            // reported by exactly one writer, without shared state. Adding 10000 gives the ids
            // equal length, so their text order is also their numeric order.
            for (int i = w; i < kMachines; i += kWriters) {
                Report system;
                system.type = ReportKind::kSystem;
                system.document = "<system/>";
                system.session_id = "s";
                system.computer_id = "m" + std::to_string(10000 + i);
                system.records = {{"71060", "0", "", "", value(i)}};
                storage->AddReport(system);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const std::unique_ptr<FleetStore> fleet = OpenFleet();
    // "zq" and "1" are too short for a trigram, and the percent sign must count as a plain
    // character, not as a wildcard. "debian 11" fits 11, 110 to 119 and 1100 to 1199 without the
    // two special machines: 109 matches, so three pages of 40, 40 and 29.
    for (const std::string q : {"BELL LAB", "zq", "debian 11", "m1", "1", "debian 1%", "none"}) {
        std::vector<std::string> expected;
        std::string lower = q;
        for (char& c : lower) {
            // std::tolower is undefined for negative values, and a plain char may be negative, so
            // the character passes through unsigned char first.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (int i = 0; i < kMachines; ++i) {
            std::string text = "m" + std::to_string(10000 + i) + "\n" + value(i);
            for (char& c : text) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            // The id and the value are searched separately, so a match running across the line
            // break between them does not count. The machines are visited in the order of their
            // ids, which is the order expected from the store.
            if (("m" + std::to_string(10000 + i)).find(lower) != std::string::npos ||
                text.substr(text.find('\n') + 1).find(lower) != std::string::npos) {
                expected.push_back("m" + std::to_string(10000 + i));
            }
        }
        std::vector<std::string> found;
        std::string after;
        // The last id of a page is where the next one starts, and that machine must not come
        // again. "m1" matches all 1200 machines: 30 full pages, then an empty one that ends the
        // loop. The bound of 100 stops a store that does not advance.
        for (int page = 0; page < 100; ++page) {
            const auto machines = fleet->Machines({q, after, 40, {}, {}});
            for (const FleetMachine& m : machines) {
                found.push_back(m.computer_id);
            }
            if (machines.size() < 40) {
                break;
            }
            after = machines.back().computer_id;
        }
        EXPECT_EQ(found, expected) << q;
    }
}

// A machine reporting again keeps only its latest report's values and search texts, whether a
// value changed, came back, stayed the same or moved to another position.
TEST_P(StorageTest, AMachineReportingAgainIsFoundByItsLatestValuesOnly) {
    const std::unique_ptr<Storage> storage = Open();
    const std::unique_ptr<FleetStore> fleet = OpenFleet();
    const auto report = [&](std::vector<ReportedRecord> records) {
        Report system;
        system.type = ReportKind::kSystem;
        system.document = "<system/>";
        system.computer_id = "pc-1";
        system.records = std::move(records);
        storage->AddReport(system);
    };
    // A machine found is written as its id and both values. at() throws when a value is missing,
    // so a search that finds the machine but does not return its values fails as well.
    const auto found = [&](const std::string& text) {
        std::vector<std::string> machines;
        for (const FleetMachine& m : fleet->Machines({text, "", 10, {"71060", "71063"}, {}})) {
            machines.push_back(m.computer_id + " " + m.values.at("71060") + " " +
                               m.values.at("71063"));
        }
        return machines;
    };
    using Found = std::vector<std::string>;
    report({{"71060", "0", "", "", "Plan 9"}, {"71063", "0", "", "", "1024"}});
    // The memory stays at its position, the system moves after it and changes.
    report({{"71063", "0", "", "", "1024"}, {"71060", "0", "", "", "Debian"}});
    EXPECT_EQ(found("plan 9"), Found{});
    EXPECT_EQ(found("debian"), Found{"pc-1 Debian 1024"});
    EXPECT_EQ(found("1024"), Found{"pc-1 Debian 1024"});
    // The system goes back to a value it had before, and its search text must return with it,
    // while the memory's old text "1024" has to go.
    report({{"71060", "0", "", "", "Plan 9"}, {"71063", "0", "", "", "2048"}});
    EXPECT_EQ(found("plan 9"), Found{"pc-1 Plan 9 2048"});
    EXPECT_EQ(found("debian"), Found{});
    EXPECT_EQ(found("1024"), Found{});
    // The same report again changes nothing, and the machine must still be found exactly once by
    // its value and by its id.
    report({{"71060", "0", "", "", "Plan 9"}, {"71063", "0", "", "", "2048"}});
    EXPECT_EQ(found("2048"), Found{"pc-1 Plan 9 2048"});
    EXPECT_EQ(found("pc-1"), Found{"pc-1 Plan 9 2048"});
}

TEST_P(StorageTest, RefusesADatabaseOfANewerSchema) {
    // The first Open creates the tables at the newest version and closes at once. Raising the
    // number by one then makes the database look as if a later service had written it.
    Open();
    Execute("UPDATE schema_version SET version = version + 1");
    try {
        Open();
        FAIL() << "opened a database of a newer schema";
    } catch (const std::runtime_error& e) {
        // The text is checked because other failures to open may also be a std::runtime_error, and
        // those should not pass as a refusal of the schema.
        EXPECT_NE(std::string(e.what()).find("newer than this kvo-service knows"),
                  std::string::npos)
            << e.what();
    }
}

// The parameter is the backend's name, which the fixture hands to BackendDatabase. It also ends
// the test's name, so a failure shows its backend; GoogleTest accepts just letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& backend) { return backend.param; });

TEST(SqliteStorageTest, ReportsArrivingTogetherShareACommit) {
    kvo::testing::TempDir dir;
    SqliteStorage storage(dir.path() / "service.db");
    constexpr int kThreads = 32, kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kEach; ++r) {
                storage.AddReport(Session("s"));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(storage.Reports().size(), size_t{kThreads * kEach});
    // How many share a transaction depends on the disk's fsync time (GroupCommitTest pins the
    // mechanism down); with 32 writers at once some always do.
    EXPECT_LT(storage.ReportCommits(), std::uint64_t{kThreads * kEach});
}

TEST(SqliteStorageTest, UpgradesADatabaseOfTheLastRelease) {
    kvo::testing::TempDir dir;
    const auto file = dir.path() / "service.db";
    {
        // The macro names a file of SQL text, which is run whole to build the database. A file
        // that cannot be opened gives an empty text, which SQLite accepts without error; the check
        // for 3 reports below then fails.
        std::ifstream in(KVO_RELEASE_DATABASE);
        const std::string dump(std::istreambuf_iterator<char>(in), {});
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, dump.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // The raw connection is closed before SqliteStorage opens the file, so the upgrade works
        // on it alone.
        sqlite3_close(db);
    }
    SqliteStorage storage(file);
    const auto stored = storage.Reports();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].report.application, "tolm_ob");
    ASSERT_EQ(stored[1].report.records.size(), 2u);
    EXPECT_EQ(stored[1].report.records[1].cid, "GPU-X");
    ASSERT_EQ(stored[2].report.items.size(), 1u);
    EXPECT_EQ(stored[2].report.items[0].levels[0].analysis, "ok");
    EXPECT_EQ(stored[2].received, "2026-12-24T07:43:34.133Z");
    EXPECT_FALSE(storage.CataloguesEmpty());
    // The dump holds three reports, so an id of 4 shows that numbering goes on after them in the
    // upgraded database.
    EXPECT_EQ(storage.AddReport(Session("after")), 4);
}

TEST(PostgresStorageTest, APasswordComesFromTheUriOrThePassFile) {
    const std::string password = "s3cret-word";
    testing::PostgresCluster cluster(password);
    const std::string url = cluster.CreateDatabase();
    // Puts a password into the cluster's URI, which comes without one, by replacing the four
    // characters "kvo@" with the user, a colon, the secret and the @.
    const auto with = [&](const std::string& secret) {
        return std::string(url).replace(url.find("kvo@"), 4, "kvo:" + secret + "@");
    };
    kvo::testing::TempDir dir;
    const auto passfile = dir.path() / "pgpass";
    std::ofstream(passfile) << "*:*:*:kvo:" << password << '\n';
    // On Unix, libpq ignores a password file that the group or others can access, so the rights
    // are narrowed to the owner before it is used.
    std::filesystem::permissions(
        passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Points libpq at a file that does not exist, so a password file in the home folder of whoever
    // runs the test cannot supply a password to the attempts that must fail.
    setenv("PGPASSFILE", (dir.path() / "none").c_str(), 1);

    for (const std::string& wrong : {url, with("not-" + password)}) {
        try {
            StorageFactory::Open(wrong, 1);
            ADD_FAILURE() << "connected without the password";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
            // The wrong password begins with "not-", so finding that in the message would mean the
            // service had printed it.
            EXPECT_EQ(std::string(e.what()).find("not-"), std::string::npos) << e.what();
        }
    }
    EXPECT_GT(StorageFactory::Open(with(password), 1)->AddReport(Session("uri")), 0);
    setenv("PGPASSFILE", passfile.c_str(), 1);
    // The plain URI now connects because the password comes from the file. The one report found
    // was stored through the URI with its password, so both ways lead to the same database.
    EXPECT_EQ(StorageFactory::Open(url, 1)->Reports().size(), 1u);
    unsetenv("PGPASSFILE");
}

TEST(PostgresStorageTest, AFailedConnectionNamesTheServerButNotThePassword) {
    kvo::testing::TempDir dir;
    try {
        // The host is an empty folder, which libpq takes as the place of a Unix socket. No server
        // listens there, so the connection fails without any network.
        StorageFactory::Open("postgresql://fleet:s3cret-word@/reports?host=" + dir.path().string(),
                             1);
        FAIL() << "connected to no server";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.find("s3cret-word"), std::string::npos) << message;
        EXPECT_NE(message.find("\"reports\""), std::string::npos) << message;
        EXPECT_NE(message.find("\"fleet\""), std::string::npos) << message;
    }
    // An unknown scheme is a different kind of error, std::invalid_argument, and not the
    // std::runtime_error of a failed connection.
    EXPECT_THROW(StorageFactory::Open("mysql://fleet:s3cret-word@db/reports", 1),
                 std::invalid_argument);
    // libpq quotes what it could not read, and a malformed URI's part may be its password.
    const std::string host = "?host=" + dir.path().string();
    // Each URI makes libpq complain about a different part. Two give the password again as
    // sslmode, where the error would quote it, once with the password percent-encoded in the URI
    // and so spelled differently from the quoted text. The wrong port is no password, and the
    // message must still name it.
    const struct {
        std::string uri;
        std::string says;
    } malformed[] = {
        {"postgresql://fleet:s3cret%zzword@/reports", "invalid percent-encoded token"},
        {"postgresql://fleet:s3cret-word@[::1/reports", "IPv6 host address"},
        {"postgresql://fleet:s3cret-word@/reports" + host + "&sslmode=s3cret-word", "sslmode"},
        {"postgresql://fleet:s3cret%2Dword@/reports" + host + "&sslmode=s3cret-word", "sslmode"},
        {"postgresql://fleet:s3cret-word@/reports" + host + "&port=lots", "\"lots\""},
    };
    for (const auto& c : malformed) {
        try {
            StorageFactory::Open(c.uri, 1);
            ADD_FAILURE() << "connected with " << c.uri;
        } catch (const std::exception& e) {
            const std::string message = e.what();
            // Looks for just the start of the password, so a message that quotes a part of it
            // fails too.
            EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace kvo::service
