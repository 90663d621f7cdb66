// The fleet API of a real kvo-service, with a small fleet's reports posted through SOAP as the
// control posts them; evaluate's answers are checked against the analysis plug-in's own
// judgement of the same systems.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <kvo/values.h>
#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <utility>

#include "postgres_cluster.h"
#include "process_runner.h"
#include "service_fixture.h"
#include "small_fleet.h"
#include "utc_time.h"
#include "value_distribution.h"

namespace kvo::service::testing {
namespace {

using Json = nlohmann::json;

// One fleet per storage for the whole suite: posting it is the slow part. PostgreSQL runs in a
// cluster of the test's own.
class FleetApiTest : public ::testing::TestWithParam<std::string> {
  protected:
    // Clearing the fleets comes first because a PostgreSQL fleet uses a database inside the
    // cluster. Leaving this to process exit would reverse the order: fleet() touches Fleets()
    // before Cluster(), and function statics are destroyed in reverse order of construction, so
    // the cluster would go first.
    static void TearDownTestSuite() {
        Fleets().clear();
        Cluster().reset();
    }

    // Builds the fleet for the current storage on first use and returns the same one from then on.
    // GoogleTest creates a new fixture object for each test, so the fleet lives in the static map
    // and not in a member. Changes one test posts are therefore visible to later tests in the same
    // process.
    SmallFleet& fleet() {
        // Holding a reference to the map's slot means the assignment below fills the entry itself.
        // References into a std::map stay valid when other keys are added.
        std::unique_ptr<SmallFleet>& fleet = Fleets()[GetParam()];
        if (!fleet) {
            // The cluster is started just for the PostgreSQL parameter, and once, so a run
            // filtered to sqlite needs no PostgreSQL.
            if (GetParam() == "postgresql" && !Cluster()) {
                Cluster() = std::make_unique<PostgresCluster>();
            }
            // An empty string selects the SQLite file in the fleet's own data folder; otherwise
            // the fleet gets a freshly created database in the cluster.
            fleet = std::make_unique<SmallFleet>(
                GetParam() == "postgresql" ? Cluster()->CreateDatabase() : std::string());
        }
        return *fleet;
    }

    // Fetches a path that must succeed and parses the body. The checks are EXPECT because ASSERT
    // needs a function returning void. Without a reply the result is a null Json. A body that is
    // not JSON makes parse throw, which GoogleTest reports as a failure of the running test.
    Json GetJson(const std::string& path) {
        const auto reply = fleet().Get(path);
        EXPECT_TRUE(reply) << path;
        if (!reply) {
            return {};
        }
        EXPECT_EQ(reply->status, 200) << path << ": " << reply->body;
        EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json") << path;
        return Json::parse(reply->body);
    }

    // A database of its own for a fleet of a test's own: empty for the data folder's SQLite file.
    std::string NewDatabase() {
        // Called for its side effect: it creates the cluster that the next line dereferences.
        // Without it, a test that runs alone and asks for a database first would find a null
        // pointer there.
        fleet();
        return GetParam() == "postgresql" ? Cluster()->CreateDatabase() : std::string();
    }

    // The counts per result of one level as the plug-in judged the fleet.
    Json Judged(const std::string& test, const std::string& level) {
        // Uses the shared fleet; the static overload below also serves a test that has built a
        // fleet of its own.
        return Judged(fleet(), test, level);
    }
    static Json Judged(const SmallFleet& fleet, const std::string& test, const std::string& level) {
        // All three keys start at zero so that the object equals the service's answer even when a
        // result never occurs.
        Json counts = {{"pass", 0}, {"fail", 0}, {"unknown", 0}};
        for (const auto& machine : fleet.machines()) {
            // at() throws when a machine holds no judgement for the test or level, so a gap in the
            // fleet's data shows up as a failure and not as a zero count.
            const std::string result = machine.judged.at(test).at(level);
            // Any text other than "Pass" or "Fail" is counted as unknown.
            const char* key = result == "Pass" ? "pass" : result == "Fail" ? "fail" : "unknown";
            counts[key] = counts[key].get<int>() + 1;
        }
        return counts;
    }

  private:
    // A function-local static is one map for the whole process, built on first call and shared by
    // the fixture objects of both parameters.
    static std::map<std::string, std::unique_ptr<SmallFleet>>& Fleets() {
        static std::map<std::string, std::unique_ptr<SmallFleet>> fleets;
        return fleets;
    }
    static std::unique_ptr<PostgresCluster>& Cluster() {
        static std::unique_ptr<PostgresCluster> cluster;
        return cluster;
    }
};

INSTANTIATE_TEST_SUITE_P(Storage, FleetApiTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& storage) {
                             // The storage name becomes the end of the test name, as in
                             // Storage/FleetApiTest.SummaryCountsMachinesAndReportsPerType/sqlite.
                             // GoogleTest accepts just letters, digits and underscores here, which
                             // a new parameter value must respect.
                             return storage.param;
                         });

// These strings serve both as keys of a machine's judged results and as keys and query values of
// the API, so the same loop variable can index both sides of a comparison.
constexpr const char* kLevels[] = {"min", "rec", "opt"};

TEST_P(FleetApiTest, SummaryCountsMachinesAndReportsPerType) {
    const Json summary = GetJson("/api/v1/summary");
    // The exact totals presume the fleet as first posted. Tests further down, from
    // ALaterSystemReportReplacesTheMachinesLatestSystem on, post extra computer ids to the same
    // shared fleet.
    const int machines = SmallFleet::kMachines;
    EXPECT_EQ(summary["machines"], machines);
    EXPECT_EQ(summary["reports"],
              (Json{{"session", machines}, {"system", machines}, {"test", machines * 3}}));
    // Five reports per machine were just posted: one session, one system and three tests.
    EXPECT_EQ(summary["reports_last_day"], machines * 5);
    // Comparing as strings gives the order in time because the timestamps are written from year
    // down to fraction with fixed widths.
    EXPECT_LE(summary["first_report"].get<std::string>(),
              summary["last_report"].get<std::string>());
}

TEST_P(FleetApiTest, MachinesPageByComputerIdWithTheirKeyValues) {
    std::vector<std::string> seen;
    // Empty on the first round, so the first request sends "after=" with no value, which has to
    // mean "from the start".
    std::string after;
    int pages = 0;
    do {
        // The page is kept in a named variable on purpose. Looping directly over
        // GetJson(...)["machines"] would leave the range-for holding a reference into a temporary
        // that is already destroyed in language versions before C++23.
        const Json page = GetJson("/api/v1/machines?limit=5&after=" + after);
        for (const Json& machine : page["machines"]) {
            seen.push_back(machine["computer_id"]);
        }
        // The cursor is whatever the service returned as "next"; null marks the last page and ends
        // the loop through the empty string.
        after = page["next"].is_null() ? "" : page["next"].get<std::string>();
        // The bound of 10 pages ends the loop even if the service kept handing out a cursor, so a
        // paging error fails the test instead of hanging it.
        ++pages;
    } while (!after.empty() && pages < 10);
    std::vector<std::string> expected;
    for (const auto& machine : fleet().machines()) {
        expected.push_back(machine.computer_id);
    }
    // Comparing vectors and not sets checks the order as well, and that no machine is repeated or
    // skipped where two pages meet.
    EXPECT_EQ(seen, expected);
    // Twelve machines at five a page come as 5, 5 and 2.
    EXPECT_EQ(pages, 3);

    // The values are compared as text, so numbers such as the memory size are strings in this
    // object.
    const Json first = GetJson("/api/v1/machines?limit=1")["machines"][0];
    EXPECT_EQ(first["computer_id"], "pc-00");
    EXPECT_EQ(first["values"]["ram.size"], "2048");
    EXPECT_EQ(first["values"]["cpu.count"], "2");
    EXPECT_EQ(first["values"]["cpu.name"], "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
    EXPECT_EQ(first["values"]["video.chipset"], "CoffeeLake-S GT2 [UHD Graphics 630]");
}

// The machines whose id or a key value (any instance) holds `q`, without regard to ASCII case.
std::set<std::string> Holding(const std::vector<FleetMachineReport>& machines,
                              const std::string& q) {
    // The ids mirror the key values the machine list shows: 71061 is cpu.name, 71254 cpu.count,
    // 71063 ram.size and 71105 video.chipset. A value the service adds to its search must be added
    // here too, or the expected sets fall short.
    static const std::set<std::string> kKeyValues = {"71061", "71254", "71063", "71060", "71105"};
    const auto lower = [](std::string text) {
        for (char& c : text) {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values other than EOF, which bytes above 127 become where char is signed.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    std::set<std::string> found;
    for (const FleetMachineReport& machine : machines) {
        bool holds = lower(machine.computer_id).find(lower(q)) != std::string::npos;
        // The index of a record is not looked at, so a match in a second processor or display
        // adapter counts as much as one in the first.
        for (const FleetRecord& r : machine.records) {
            holds = holds || (kKeyValues.contains(r.value_id) &&
                              lower(r.value).find(lower(q)) != std::string::npos);
        }
        if (holds) {
            found.insert(machine.computer_id);
        }
    }
    return found;
}

TEST_P(FleetApiTest, SearchMatchesComputerIdsAndKeyValuesWithoutRegardToCase) {
    struct Case {
        // This is the percent-encoded form placed in the URL, while the decoded form goes to
        // Holding. "%25" arrives as "%", which as an unescaped LIKE pattern would match every
        // machine, and "pc_0" would match pc-00 to pc-09 because "_" stands for any one character.
        std::string q;      // as sent
        std::string plain;  // decoded
    };
    // Through the index (three characters or more) and without it, and LIKE's own characters
    // taken as they are.
    const std::vector<Case> cases = {
        {"cortex-a72", "cortex-a72"},
        {"PC-1", "PC-1"},
        {"-1", "-1"},
        {"x", "x"},
        {"GEFORCE", "GEFORCE"},
        {"pc_0", "pc_0"},
        {"%25", "%"},
        {"c%25", "c%"},
        {"nothing%20like%20this", "nothing like this"},
        {"%22pc", "\"pc"},
        {"bookworm)", "bookworm)"},
    };
    // Pins the helper itself to a literal answer first. The loop below compares the service with
    // Holding, so an error in Holding that returned empty sets could otherwise go unnoticed.
    EXPECT_EQ(Holding(fleet().machines(), "cortex-a72"),
              (std::set<std::string>{"pc-02", "pc-05", "pc-08", "pc-11"}));
    for (const Case& c : cases) {
        std::set<std::string> found;
        // The limit is far above the fleet's size, so one page holds all matches and no cursor has
        // to be followed.
        const Json page = GetJson("/api/v1/machines?limit=1000&q=" + c.q);
        for (const Json& machine : page["machines"]) {
            found.insert(machine["computer_id"].get<std::string>());
        }
        EXPECT_EQ(found, Holding(fleet().machines(), c.plain)) << c.q;
    }
}

// A posted machine's first instance of a value, empty without one.
std::string PostedValue(const FleetMachineReport& machine, const char* name) {
    // Find's result is dereferenced unchecked, so the name has to be one the value vocabulary
    // knows.
    const std::string id(ValueDistribution::Find(name)->id);
    for (const FleetRecord& r : machine.records) {
        if (r.value_id == id && r.index == "0") {
            return r.value;
        }
    }
    // A value posted as empty text and one not posted at all look the same to the callers, which
    // treat both as not detected.
    return {};
}

// Folds ASCII case byte by byte for the filter predicates below; the text they search for must
// already be in lower case.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST_P(FleetApiTest, MachinesFilterAndSortByWhatTheOperatorPicks) {
    using Machine = FleetMachineReport;
    // -1 stands for "no memory size posted". It lets a lower bound such as ram(m) >= 8192 drop
    // those machines without a separate test, and the orderings below recognise it by its sign.
    const auto ram = [](const Machine& m) {
        const std::string v = PostedValue(m, "ram.size");
        return v.empty() ? -1 : std::stoll(v);
    };
    const auto cpus = [](const Machine& m) {
        const std::string v = PostedValue(m, "cpu.count");
        return v.empty() ? -1 : std::stoll(v);
    };
    // Machines without the value come last either way; ties by id in the same direction.
    using Order = std::function<bool(const Machine&, const Machine&)>;
    // When exactly one machine lacks the value, the one that has it goes first. When both lack it
    // the -1s are equal and the ids decide, so the comparison stays a strict weak ordering, as
    // std::sort requires. Two machines with 8192 are ordered by id from high to low, matching the
    // descending sort.
    const Order most_ram_first = [&](const Machine& a, const Machine& b) {
        if ((ram(a) < 0) != (ram(b) < 0)) {
            return ram(b) < 0;
        }
        return ram(a) != ram(b) ? ram(a) > ram(b) : a.computer_id > b.computer_id;
    };
    // The separate check for missing values matters most here: in ascending order a plain
    // comparison would put -1 ahead of every real count, while the list has those machines at the
    // end.
    const Order fewest_cpus_first = [&](const Machine& a, const Machine& b) {
        if ((cpus(a) < 0) != (cpus(b) < 0)) {
            return cpus(b) < 0;
        }
        return cpus(a) != cpus(b) ? cpus(a) < cpus(b) : a.computer_id < b.computer_id;
    };
    const auto runs = [](const Machine& m, const char* os) {
        return Lower(PostedValue(m, "os.name")).find(os) != std::string::npos;
    };
    // Each case pairs a query with a predicate that restates it over the posted records. The
    // predicates capture the lambdas above by reference, which is fine because the array does not
    // outlive them.
    const struct {
        std::string query;
        std::function<bool(const Machine&)> keeps;
        // An empty std::function converts to false, which the loop uses to leave the machines in
        // posting order, that is by computer id.
        Order before = {};  // empty: by computer id
    } cases[] = {
        {"os=ARCH",
         [](const Machine& m) {
             // The query sends "ARCH" and the predicate looks for "arch", so the case also covers
             // case folding in the filter. The ranges further down include the lower bound and
             // exclude the upper: "8192-32768" keeps 8192 and 16384 but not 32768. "cores=-4" has
             // just an upper bound, so its predicate also asks for a count of at least 0 to keep
             // out machines without one.
             return Lower(PostedValue(m, "os.name")).find("arch") != std::string::npos;
         }},
        {"cpu_maker=intel",
         [](const Machine& m) {
             return Lower(PostedValue(m, "cpu.manufacturer")).find("intel") != std::string::npos;
         }},
        {"ram=8192-32768", [&](const Machine& m) { return ram(m) >= 8192 && ram(m) < 32768; }},
        {"ram=16384-", [&](const Machine& m) { return ram(m) >= 16384; }},
        {"test=photo-editor&level=opt&result=Fail",
         [](const Machine& m) { return m.judged.at("photo-editor").at("opt") == "Fail"; }},
        {"test=office-suite&level=min&result=Unknown&os=debian",
         [](const Machine& m) {
             // Filters combine with "and": the test outcome and the operating system must both
             // match. An unknown outcome can be asked for just like a failure.
             return m.judged.at("office-suite").at("min") == "Unknown" &&
                    Lower(PostedValue(m, "os.name")).find("debian") != std::string::npos;
         }},
        {"cores=4-8", [&](const Machine& m) { return cpus(m) >= 4 && cpus(m) < 8; }},
        {"cores=-4", [&](const Machine& m) { return cpus(m) >= 0 && cpus(m) < 4; }},
        // In double quotes the whole text, so a part of it matches nothing.
        {"os=%22debian gnu/linux 12 (bookworm)%22",
         [](const Machine& m) {
             // The quoted text still ignores case, hence the comparison with the folded value, but
             // it must equal the whole of it.
             return Lower(PostedValue(m, "os.name")) == "debian gnu/linux 12 (bookworm)";
         }},
        {"os=%22debian%22", [](const Machine&) { return false; }},
        // Any display adapter of the machine, not only its first.
        {"gpu_vendor=10DE",
         [](const Machine& m) {
             // The records are searched directly because PostedValue stops at index "0" and would
             // miss a second adapter.
             const std::string id(ValueDistribution::Find("video.pnpvendorid")->id);
             return std::any_of(m.records.begin(), m.records.end(), [&](const FleetRecord& r) {
                 return r.value_id == id && Lower(r.value).find("10de") != std::string::npos;
             });
         }},
        {"seen_after=2000-01-01", [](const Machine&) { return true; }},
        {"seen_before=2000-01-01T00:00", [](const Machine&) { return false; }},
        {"os=debian&ram=4096-&sort=ram.size&order=desc",
         [&](const Machine& m) { return runs(m, "debian") && ram(m) >= 4096; }, most_ram_first},
        {"ram=8192-&sort=cpu.count", [&](const Machine& m) { return ram(m) >= 8192; },
         fewest_cpus_first},
        {"cpu_maker=intel&sort=cpu.count",
         [](const Machine& m) {
             return Lower(PostedValue(m, "cpu.manufacturer")).find("intel") != std::string::npos;
         },
         fewest_cpus_first},
    };
    // The expected list is built in three steps that mirror the query: filter the posted machines,
    // sort them if the case names an order, then take their ids.
    for (const auto& c : cases) {
        std::vector<const Machine*> kept;
        for (const Machine& m : fleet().machines()) {
            if (c.keeps(m)) {
                // Pointers are kept so that sorting moves no machine records; they stay valid
                // while the fleet's list is left alone.
                kept.push_back(&m);
            }
        }
        if (c.before) {
            std::sort(kept.begin(), kept.end(),
                      [&](const Machine* a, const Machine* b) { return c.before(*a, *b); });
        }
        std::vector<std::string> expected;
        for (const Machine* m : kept) {
            expected.push_back(m->computer_id);
        }
        std::vector<std::string> listed;
        const Json page = GetJson("/api/v1/machines?limit=100&" + c.query);
        for (const Json& m : page["machines"]) {
            listed.push_back(m["computer_id"]);
        }
        // The comparison covers order as well as membership, so each filter case without a sort
        // also checks the default order by id.
        EXPECT_EQ(listed, expected) << c.query;
    }

    // By memory, most first, a page at an offset.
    std::vector<const Machine*> sorted;
    for (const Machine& m : fleet().machines()) {
        sorted.push_back(&m);
    }
    std::sort(sorted.begin(), sorted.end(),
              [&](const Machine* a, const Machine* b) { return most_ram_first(*a, *b); });
    std::vector<std::string> expected;
    // Offset 2 with limit 5 covers positions 2 to 6. From the most memory down these are the two
    // machines with 16384, the two with 8192 and one of the two with 4096. The page ends inside a
    // tie, so the direction of the tie-break by id decides which machine is listed.
    for (std::size_t i = 2; i < 7; ++i) {
        expected.push_back(sorted[i]->computer_id);
    }
    std::vector<std::string> listed;
    const Json page = GetJson("/api/v1/machines?sort=ram.size&order=desc&offset=2&limit=5");
    for (const Json& m : page["machines"]) {
        listed.push_back(m["computer_id"]);
    }
    EXPECT_EQ(listed, expected);

    // Each query has one thing wrong, such as "cores=4", which lacks the dash of a range. Where a
    // result or level is the bad part, a test is given as well, so that the missing test is not
    // what gets refused.
    for (const char* bad :
         {"order=up", "sort=nope", "ram=lots", "cores=4", "result=Maybe&test=3d-game",
          "seen_after=yesterday", "level=max&test=3d-game"}) {
        const auto reply = fleet().Get(std::string("/api/v1/machines?") + bad);
        // ASSERT and not EXPECT, because the next line dereferences the reply and would crash
        // without one.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400) << bad;
        EXPECT_TRUE(Json::parse(reply->body).contains("error")) << bad;
    }
}

TEST_P(FleetApiTest, MachineShowsItsLatestSystemHistoryAndTestOutcomes) {
    const auto& posted = fleet().machines()[3];
    const Json machine = GetJson("/api/v1/machines/" + posted.computer_id);
    // The sizes must agree before the loop indexes both lists. The loop then expects the records
    // in the order they were posted.
    ASSERT_EQ(machine["records"].size(), posted.records.size());
    for (std::size_t i = 0; i < posted.records.size(); ++i) {
        EXPECT_EQ(machine["records"][i]["id"], posted.records[i].value_id);
        EXPECT_EQ(machine["records"][i]["value"], posted.records[i].value);
    }
    std::vector<std::string> types;
    for (const Json& entry : machine["history"]) {
        types.push_back(entry["type"]);
    }
    // The history runs from newest to oldest: the control's session came first, then the system,
    // then the three tests.
    EXPECT_EQ(types, (std::vector<std::string>{"test", "test", "test", "system", "session"}));
    for (const char* test : SmallFleet::kTests) {
        for (const char* level : kLevels) {
            EXPECT_EQ(machine["tests"][test][level], posted.judged.at(test).at(level))
                << test << " " << level;
        }
    }
    // The raw Get is used where a failure status is expected, since GetJson insists on 200.
    const auto missing = fleet().Get("/api/v1/machines/no-such-machine");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(Json::parse(missing->body)["error"], "no machine no-such-machine");
}

TEST_P(FleetApiTest, EveryReportOfAMachineOpensAsReceivedWithItsTestAndOutcome) {
    const auto& posted = fleet().machines()[3];
    const std::string machine = "/api/v1/machines/" + posted.computer_id;
    std::set<std::string> tests;
    const Json history = GetJson(machine)["history"];
    for (const Json& entry : history) {
        // Each history entry carries the id that opens its full report, and the type and time
        // received must agree in both places.
        const Json report = GetJson(machine + "?report=" + std::to_string(entry["id"].get<int>()));
        EXPECT_EQ(report["type"], entry["type"]);
        EXPECT_EQ(report["received"], entry["received"]);
        if (entry["type"] == "test") {
            const std::string test = report["test_id"];
            tests.insert(test);
            // Three entries are demanded first because the loop would pass without a single
            // comparison if the summary were empty.
            ASSERT_EQ(report["summary"].size(), 3u) << test;
            for (const Json& level : report["summary"]) {
                EXPECT_EQ(level["result"],
                          posted.judged.at(test).at(level["level"].get<std::string>()));
            }
            EXPECT_NE(report["document"].get<std::string>().find("<tests>"), std::string::npos);
        } else {
            // A session or system report belongs to no test, which shows as an empty string and
            // not as a missing key.
            EXPECT_EQ(report["test_id"], "");
            EXPECT_NE(report["document"].get<std::string>().find(posted.computer_id),
                      std::string::npos);
        }
    }
    // The history has three test entries, so equality with the set of tests proves that each test
    // was opened exactly once.
    EXPECT_EQ(tests,
              std::set<std::string>(std::begin(SmallFleet::kTests), std::end(SmallFleet::kTests)));
    // Another machine's report, or none, is not this machine's.
    const Json other = GetJson("/api/v1/machines/" + fleet().machines()[4].computer_id);
    // This id exists, but under the next machine. The expected 404 shows that the lookup needs
    // both the machine and the report to match, not just the report id.
    const std::string id = std::to_string(other["history"][0]["id"].get<int>());
    const auto refused = fleet().Get(machine + "?report=" + id);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(Json::parse(refused->body)["error"],
              "no report " + id + " of machine " + posted.computer_id);
}

TEST_P(FleetApiTest, TestsShareTheLatestReportPerMachineMeetingEachLevel) {
    const Json tests = GetJson("/api/v1/tests")["tests"];
    std::map<std::string, Json> by_id;
    for (const Json& test : tests) {
        // Indexing by id makes the checks independent of the order in which the service lists the
        // tests.
        by_id[test["id"]] = test;
    }
    for (const char* id : SmallFleet::kTests) {
        const Json& test = by_id.at(id);
        EXPECT_TRUE(test["in_catalogue"].get<bool>());
        EXPECT_EQ(test["machines"], SmallFleet::kMachines);
        for (const char* level : kLevels) {
            // The expected counts come from the plug-in's judgement of the posted systems, not
            // from numbers written down here, so a change to the catalogue's requirements needs no
            // change in this test.
            const Json judged = Judged(id, level);
            const Json& reported = test["levels"][level];
            EXPECT_EQ(reported["pass"], judged["pass"]) << id << " " << level;
            EXPECT_EQ(reported["fail"], judged["fail"]) << id << " " << level;
            // The share is taken over all machines, with unknown ones in the divisor: six passes
            // among twelve machines give 0.5 whatever the split between failed and unknown. The
            // comparison allows the few units of rounding that floating point may add.
            EXPECT_DOUBLE_EQ(reported["share"].get<double>(),
                             judged["pass"].get<double>() / SmallFleet::kMachines);
        }
    }
}

TEST_P(FleetApiTest, DistributionBucketsNumbersRanksTextsAndCountsFlags) {
    const Json ram = GetJson("/api/v1/distribution?value=ram.size");
    EXPECT_EQ(ram["kind"], "number");
    EXPECT_EQ(ram["unit"], "MB");
    EXPECT_EQ(ram["machines"], SmallFleet::kMachines);
    EXPECT_EQ(ram["not_detected"], 1);  // pc-05
    // Labels are mapped to counts, so a missing or additional bucket fails the comparison as
    // surely as a wrong count. The 3072 of pc-11 falls between two powers of two and joins the two
    // machines with 2048, which makes three in the first bucket.
    std::map<std::string, int> buckets;
    for (const Json& bucket : ram["buckets"]) {
        buckets[bucket["label"]] = bucket["machines"];
    }
    // 2048 x2, 4096 x2, 8192 x2, 16384 x2, 32768 x2, 3072 x1 (pc-11)
    EXPECT_EQ(buckets, (std::map<std::string, int>{{"2048-4096", 3},
                                                   {"4096-8192", 2},
                                                   {"8192-16384", 2},
                                                   {"16384-32768", 2},
                                                   {"32768-65536", 2}}));

    // Two bounds make three buckets: below 4096, from 4096 up to 16384, and from 16384 on. A bound
    // belongs to the bucket it opens. That gives 2048 twice and 3072 once, then 4096 and 8192
    // twice each, then 16384 and 32768 twice each, hence 3, 4 and 4.
    const Json bounded = GetJson("/api/v1/distribution?value=ram.size&buckets=4096,16384");
    std::vector<int> counts;
    for (const Json& bucket : bounded["buckets"]) {
        counts.push_back(bucket["machines"]);
    }
    EXPECT_EQ(counts, (std::vector<int>{3, 4, 4}));

    const Json cpus = GetJson("/api/v1/distribution?value=cpu.name");
    EXPECT_EQ(cpus["kind"], "text");
    // The size is asserted before the first bucket is read. Texts are ranked by number of
    // machines, so the processor that eight of the twelve machines have comes first.
    ASSERT_EQ(cpus["buckets"].size(), 2u);
    EXPECT_EQ(cpus["buckets"][0]["label"], "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
    EXPECT_EQ(cpus["buckets"][0]["machines"], 8);

    const Json flags = GetJson("/api/v1/distribution?value=os.64bit");
    EXPECT_EQ(flags["kind"], "flag");
    int flagged = 0;
    for (const Json& bucket : flags["buckets"]) {
        flagged += bucket["machines"].get<int>();
    }
    // How the flag's two values are labelled is left open; what must hold is that every machine is
    // in a bucket or counted as not detected, and none in both.
    EXPECT_EQ(flagged + flags["not_detected"].get<int>(), SmallFleet::kMachines);

    // One value name that does not exist, bounds that do not rise, and a bound that is not a
    // number.
    for (const char* bad : {"value=no.such", "value=ram.size&buckets=8,4",
                            "value=ram.size&"
                            "buckets=x"}) {
        const auto reply = fleet().Get(std::string("/api/v1/distribution?") + bad);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400) << bad;
        EXPECT_TRUE(Json::parse(reply->body).contains("error")) << bad;
    }
}

TEST_P(FleetApiTest, EvaluateAgreesWithTheAnalysisPluginOnEveryMachine) {
    for (const char* test : SmallFleet::kTests) {
        for (const char* level : kLevels) {
            // An empty body with a test in the query evaluates a test from the service's
            // catalogue. The limit is large enough to bring every failing machine back in one
            // page.
            const auto reply = fleet().Post(
                std::string("/api/v1/evaluate?test=") + test + "&limit=1000&level=" + level, "");
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->status, 200) << reply->body;
            const Json verdict = Json::parse(reply->body);
            EXPECT_EQ(verdict["machines"], SmallFleet::kMachines);
            EXPECT_EQ(verdict["levels"][level], Judged(test, level)) << test << " " << level;
            std::set<std::string> failing;
            for (const Json& machine : verdict["failing"]["machines"]) {
                failing.insert(machine["computer_id"].get<std::string>());
            }
            std::set<std::string> judged_failing;
            for (const auto& machine : fleet().machines()) {
                // Machines whose outcome is unknown are left out: the failing list is for those
                // known to fall short.
                if (machine.judged.at(test).at(level) == "Fail") {
                    judged_failing.insert(machine.computer_id);
                }
            }
            EXPECT_EQ(failing, judged_failing) << test << " " << level;
        }
    }
}

TEST_P(FleetApiTest, EvaluatesAPastedDocumentNoMachineWasTestedAgainst) {
    // The test id appears in no posted report, so the answer has to be worked out from the
    // machines' stored systems. The processor item sets a minimum only, which makes the two levels
    // differ in what they ask for.
    const std::string document =
        "<requirements><test id=\"new-app\" description=\"A new app\">"
        "<item id=\"71063\" name=\"ram.size\"><min value=\"4096\"/><rec value=\"16384\"/></item>"
        "<item id=\"71061\" name=\"cpu.name\"><min value=\"Intel\" op=\"contains\"/></item>"
        "</test></requirements>";
    const auto reply = fleet().Post("/api/v1/evaluate?level=rec&limit=3", document);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    const Json verdict = Json::parse(reply->body);
    for (const char* level : {"min", "rec"}) {
        Json judged = {{"pass", 0}, {"fail", 0}, {"unknown", 0}};
        for (const auto& machine : fleet().machines()) {
            // The plug-in judges the very same document against the records as posted, which makes
            // it an independent source for the expected counts.
            const auto summary = AnalysisPlugin::Summary(
                AnalysisPlugin::Instance().Judge(document, machine.records, "new-app"));
            const std::string result = summary.at(level);
            const char* key = result == "Pass" ? "pass" : result == "Fail" ? "fail" : "unknown";
            judged[key] = judged[key].get<int>() + 1;
        }
        EXPECT_EQ(verdict["levels"][level], judged) << level;
    }
    // Memory at rec: 2048, 4096 and 8192 fail (two machines each) and 3072 once.
    const Json& ram = verdict["items"][0]["levels"]["rec"];
    // The seven are two machines each with 2048, 4096 and 8192 and the one with 3072, all under
    // the 16384 asked for. The unknown one is pc-05, which posted no memory size, and the
    // remaining four pass.
    EXPECT_EQ(ram["fail"], 7);
    EXPECT_EQ(ram["unknown"], 1);
    // The failing values start with the most common, so the first one stands for two machines and
    // the single 3072 cannot lead.
    EXPECT_EQ(ram["failing_values"][0]["machines"], 2);
    // The failing machines come in pages of `limit`, by computer id.
    const Json& failing = verdict["failing"];
    EXPECT_EQ(failing["machines"].size(), 3u);
    std::vector<std::string> all;
    std::string after;
    // Twelve machines at three a page need at most four full pages, so ten rounds leave room and
    // still bound the loop. The document is sent again with every page; the cursor alone does not
    // carry it.
    for (int page = 0; page < 10; ++page) {
        const auto next =
            fleet().Post("/api/v1/evaluate?level=rec&limit=3&after=" + after, document);
        ASSERT_TRUE(next);
        const Json body = Json::parse(next->body);
        for (const Json& m : body["failing"]["machines"]) {
            all.push_back(m["computer_id"]);
        }
        if (body["failing"]["next"].is_null()) {
            break;
        }
        after = body["failing"]["next"];
    }
    // The total counts all failing machines and not just those on the page, so it must equal what
    // the pages add up to. A machine repeated or lost between pages would break this.
    EXPECT_EQ(all.size(), failing["total"].get<std::size_t>());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

TEST_P(FleetApiTest, AMalformedDocumentGets400NamingTheProblem) {
    struct Case {
        // Holds the question mark too, so an empty string leaves the path without a query.
        std::string query;
        std::string body;
        int status;
        // This text is looked for in the raw body, before any JSON parsing. Quotes inside the
        // message are escaped there, which is why one case is written with a backslash before each
        // quote around lots.
        std::string says;
    };
    const std::vector<Case> cases = {
        {"", "", 400, "send a requirements document"},
        {"", "<requirements><test id=\"x\">", 400, "malformed"},
        {"", "<nothing/>", 400, "not a requirements document"},
        {"",
         "<requirements><test id=\"x\"><item id=\"71063\" name=\"ram.size\">"
         "<min value=\"lots\"/></item></test></requirements>",
         400, "\\\"lots\\\" is not a number"},
        {"",
         "<requirements><test id=\"x\"><item id=\"71063\" name=\"ram.size\">"
         "<min value=\"1\" op=\"near\"/></item></test></requirements>",
         400, "near"},
        {"?test=no-such-test", "", 404, "no test no-such-test"},
        {"?test=office-suite&level=max", "", 400, "level must be min, rec or opt"},
        {"?test=office-suite&limit=0", "", 400, "limit must be a whole number"},
    };
    for (const Case& c : cases) {
        const auto reply = fleet().Post("/api/v1/evaluate" + c.query, c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << c.body;
        EXPECT_NE(reply->body.find(c.says), std::string::npos) << c.body << " -> " << reply->body;
    }
    // The path exists but takes POST only; a 405 has to name the permitted method in its Allow
    // header, as HTTP requires.
    const auto get = fleet().Get("/api/v1/evaluate");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(get->get_header_value("Allow"), "POST");
}

TEST_P(FleetApiTest, ListsAnswerCsvWithAHeaderRow) {
    struct Case {
        std::string path;
        std::string header;
        // Data rows without the header line. The distribution has six, one more than the five
        // memory buckets in the JSON answer.
        std::size_t rows;
    };
    const std::size_t machines = SmallFleet::kMachines;
    const std::vector<Case> cases = {
        {"/api/v1/machines?format=csv",
         "computer_id,name,last_seen,cpu.name,cpu.count,ram.size,os.name,video.chipset,flags",
         machines},
        {"/api/v1/tests?format=csv",
         "id,description,in_catalogue,machines,min_pass,min_share,rec_pass,rec_share,opt_pass,"
         "opt_share",
         3},
        {"/api/v1/distribution?value=ram.size&format=csv", "bucket,from,to,machines", 6},
        {"/api/v1/machines/pc-00?format=csv", "id,name,index,score,value",
         fleet().machines()[0].records.size()},
    };
    for (const Case& c : cases) {
        const auto reply = fleet().Get(c.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << c.path;
        EXPECT_EQ(reply->get_header_value("Content-Type"), "text/csv; charset=utf-8");
        const std::string& body = reply->body;
        // CSV lines end in CR LF, so the header is everything before the first such pair.
        EXPECT_EQ(body.substr(0, body.find("\r\n")), c.header) << c.path;
        // Counting line feeds counts rows because each row, the last included, ends in one and no
        // cell of this data contains a line break. The added 1 is the header.
        EXPECT_EQ(static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')), c.rows + 1)
            << c.path << "\n"
            << body;
    }
    const auto failing =
        fleet().Post("/api/v1/evaluate?test=photo-editor&level=opt&format=csv", "");
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->body.substr(0, failing->body.find("\r\n")),
              "computer_id,level,item,name,value");
    // A failing machine appears with the item it fails and the value it has: pc-00 posted 2048 for
    // memory.
    EXPECT_NE(failing->body.find("pc-00,opt,71063,ram.size,2048"), std::string::npos)
        << failing->body;
}

TEST_P(FleetApiTest, ALaterSystemReportReplacesTheMachinesLatestSystem) {
    // Taken from the service and not from kMachines, so the test also holds when other tests have
    // already added machines.
    const int before = GetJson("/api/v1/summary")["machines"];
    // A copy, since the edits below must not reach the shared fleet's records that other tests
    // compare against.
    std::vector<FleetRecord> records = fleet().machines()[0].records;
    for (FleetRecord& r : records) {
        if (r.value_id == "71063") {
            r.value = "65536";
        }
    }
    fleet().PostSystem("pc-new", records);
    const Json machine = GetJson("/api/v1/machines/pc-new");
    EXPECT_EQ(machine["values"]["ram.size"], "65536");
    for (FleetRecord& r : records) {
        if (r.value_id == "71063") {
            r.value = "1024";
        }
    }
    // A second report from the same id, now with less memory. The later report has to win even
    // though its value is lower.
    fleet().PostSystem("pc-new", records);
    EXPECT_EQ(GetJson("/api/v1/machines/pc-new")["values"]["ram.size"], "1024");
    // The search follows the latest system.
    EXPECT_EQ(GetJson("/api/v1/machines?q=65536")["machines"].size(), 0u);
    const Json found = GetJson("/api/v1/machines?q=pc-new");
    ASSERT_EQ(found["machines"].size(), 1u);
    EXPECT_EQ(found["machines"][0]["values"]["ram.size"], "1024");
    const Json ram = GetJson("/api/v1/distribution?value=ram.size");
    // Two reports came in but one machine was added, so the total rises by one and not two.
    EXPECT_EQ(ram["machines"], before + 1);
    // 1024 is below every other size in the fleet, so it opens a new first bucket with this
    // machine alone. Had the earlier 65536 still counted, the machine would appear twice.
    EXPECT_EQ(ram["buckets"][0]["label"], "1024-2048");
    EXPECT_EQ(ram["buckets"][0]["machines"], 1);
    EXPECT_EQ(GetJson("/api/v1/summary")["machines"], before + 1);
}

// A machine whose memory and graphics chipset change gets exactly those two events; the same
// texts in another order, with other free space and another hashed address, make none.
TEST_P(FleetApiTest, AMachineWhoseRamAndGpuChangeGetsExactlyThoseEvents) {
    std::vector<FleetRecord> records = fleet().machines()[0].records;
    records.push_back({"71076", "0", "", "5000"});
    records.push_back({"71222", "0", "", "a1b2"});
    // Makes sure there is a chipset to change, whatever the first machine posted; otherwise
    // old_gpu would stay empty and no change event would follow.
    if (std::none_of(records.begin(), records.end(),
                     [](const FleetRecord& r) { return r.value_id == "71105"; })) {
        records.push_back({"71105", "0", "", "GK104 [GeForce GTX 680]"});
    }
    // The first report sets the baseline that the next one is compared with.
    fleet().PostSystem("pc-changing", records);
    // Reversing the list changes every record's position without changing the set of values, so a
    // comparison that went by position would report changes everywhere.
    std::reverse(records.begin(), records.end());
    std::string old_ram, old_gpu;
    for (FleetRecord& r : records) {
        if (r.value_id == "71076") {
            r.value = "4000";
        } else if (r.value_id == "71222") {
            r.value = "c3d4";
        }
    }
    fleet().PostSystem("pc-changing", records);
    EXPECT_TRUE(GetJson("/api/v1/machines/pc-changing/changes")["changes"].empty());
    for (FleetRecord& r : records) {
        if (r.value_id == "71063") {
            // std::exchange stores the new value and returns the old one in a single step, keeping
            // the text that the events and the CSV must show as the previous value.
            old_ram = std::exchange(r.value, "65536");
        } else if (r.value_id == "71105" && r.index == "0") {
            old_gpu = std::exchange(r.value, "AD102 [GeForce RTX 4090]");
        }
    }
    fleet().PostSystem("pc-changing", records);

    const Json changes = GetJson("/api/v1/machines/pc-changing/changes");
    // Asserted before the first two entries are read by index below.
    ASSERT_EQ(changes["changes"].size(), 2u) << changes.dump();
    // A set, because the order of two events from the same report is not part of what is being
    // checked here.
    std::set<std::vector<std::string>> found;
    for (const Json& c : changes["changes"]) {
        std::vector<std::string> event;
        for (const char* key : {"name", "index", "change", "old", "new"}) {
            event.push_back(c[key].get<std::string>());
        }
        found.insert(event);
        EXPECT_EQ(c["computer_id"], "pc-changing");
        // Both changes come from the third report, so they share its id, and the report they are
        // measured against must be an earlier one.
        EXPECT_EQ(c["report_id"], changes["changes"][0]["report_id"]);
        EXPECT_LT(c["previous_report_id"], c["report_id"]);
    }
    EXPECT_EQ(found, (std::set<std::vector<std::string>>{
                         {"ram.size", "0", "changed", old_ram, "65536"},
                         {"video.chipset", "0", "changed", old_gpu, "AD102 [GeForce RTX 4090]"}}));
    // Events are listed newest first, so ids fall along the list.
    EXPECT_GT(changes["changes"][0]["id"], changes["changes"][1]["id"]);

    // Keyset pages, and the fleet's changes by value and time.
    const Json first = GetJson("/api/v1/machines/pc-changing/changes?limit=1");
    ASSERT_EQ(first["changes"].size(), 1u);
    const Json second =
        GetJson("/api/v1/machines/pc-changing/changes?limit=1&after=" + first["next"].dump());
    ASSERT_EQ(second["changes"].size(), 1u);
    EXPECT_EQ(second["changes"][0], changes["changes"][1]);
    const Json ram = GetJson("/api/v1/changes?since=2020-01-01&value=ram.size");
    // Needed for the check below it, because std::all_of is true for an empty range.
    ASSERT_FALSE(ram["changes"].empty());
    EXPECT_TRUE(std::all_of(ram["changes"].begin(), ram["changes"].end(),
                            [](const Json& c) { return c["value_id"] == "71063"; }));
    EXPECT_TRUE(std::any_of(ram["changes"].begin(), ram["changes"].end(),
                            [](const Json& c) { return c["computer_id"] == "pc-changing"; }));
    EXPECT_TRUE(GetJson("/api/v1/changes?since=2999-01-01T00:00:00Z")["changes"].empty());
    EXPECT_TRUE(GetJson("/api/v1/changes?since=2020-01-01&until=2020-01-02")["changes"].empty());
    const std::string received = changes["changes"][0]["received"];
    // A bare day is accepted as the start and a full timestamp as the end. The end is exclusive:
    // an event received at exactly that moment must be left out, which none_of checks.
    const Json that_day = GetJson("/api/v1/changes?value=ram.size&since=" + received.substr(0, 10) +
                                  "&until=" + received);
    EXPECT_TRUE(std::none_of(that_day["changes"].begin(), that_day["changes"].end(),
                             [&](const Json& c) { return c["received"] >= received; }));
    const auto csv = fleet().Get("/api/v1/machines/pc-changing/changes?format=csv");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->body.substr(0, csv->body.find("\r\n")),
              "id,computer_id,received,value_id,name,index,change,old_value,new_value,report_id,"
              "previous_report_id");
    EXPECT_NE(csv->body.find(",ram.size,0,changed," + old_ram + ",65536,"), std::string::npos)
        << csv->body;
    // A list of string literals would yield const char pointers; declaring the loop variable as
    // std::string lets it be passed and printed as text. "ram" is refused because a value must be
    // named in full, as ram.size is.
    for (const std::string bad : {"/api/v1/changes?since=yesterday", "/api/v1/changes?until=x",
                                  "/api/v1/changes?value=ram", "/api/v1/changes?after=x"}) {
        const auto reply = fleet().Get(bad);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400) << bad;
    }
}

// The records with every instance of the value given `value`, and `added` appended.
std::vector<FleetRecord> Edited(std::vector<FleetRecord> records, const std::string& value_id,
                                const std::string& value, std::vector<FleetRecord> added = {}) {
    // Works on its own copy, the parameter being taken by value. The instance's index is appended
    // to the new text, so two network devices get different addresses. For a single instance at
    // index "0" the text gains a zero: "409" becomes 4090 and "6553" becomes 65530.
    for (FleetRecord& r : records) {
        if (r.value_id == value_id) {
            r.value = value + r.index;
        }
    }
    // Appended after the loop, so added records keep their text exactly even when they share the
    // edited id.
    records.insert(records.end(), added.begin(), added.end());
    return records;
}

std::set<std::string> ComputerIds(const Json& page) {
    // Order and repetition are lost in a set, so this suits checks of which machines were found,
    // not of paging or sorting.
    std::set<std::string> ids;
    for (const Json& machine : page["machines"]) {
        ids.insert(machine["computer_id"].get<std::string>());
    }
    return ids;
}

// A computer id that two machines report under within a day (a cloned disk image) is flagged and
// its reports make no change events; an upgrade of one machine is a change, not a second machine.
TEST_P(FleetApiTest, AComputerIdReportingTwoMachinesIsFlaggedAsShared) {
    const std::vector<FleetRecord>& desktop = fleet().machines()[0].records;
    struct Case {
        std::string computer_id;
        std::vector<FleetRecord> second;
        // Decides which set of checks applies: one flag and no change events, or no flag and at
        // least one event.
        bool shared;
    };
    // The cases turn on how much of the hardware stays the same. In the upgraded machine the
    // existing network addresses remain and one is added, while in the first clone every address
    // is replaced though all else is equal.
    const std::vector<Case> cases = {
        // The same model of machine: only the network devices' hashed addresses differ.
        {"clone-same-model", Edited(desktop, "71209", "0f0f0f0f"), true},
        // Another machine altogether: processor, memory and everything else.
        {"clone-other-machine", fleet().machines()[2].records, true},
        // More memory and a network device plugged in: one machine, upgraded.
        {"upgraded", Edited(desktop, "71063", "6553", {{"71209", "9", "", "feedface"}}), false},
    };
    for (const Case& c : cases) {
        fleet().PostSystem(c.computer_id, desktop);
        // Posted straight after the first report, well inside the day within which two different
        // machines under one id count as shared.
        fleet().PostSystem(c.computer_id, c.second);
        const Json machine = GetJson("/api/v1/machines/" + c.computer_id);
        const Json changes = GetJson("/api/v1/machines/" + c.computer_id + "/changes");
        if (c.shared) {
            // Exactly one flag must exist before its fields are read. The flag records the pair of
            // reports that revealed it, the earlier one as previous.
            ASSERT_EQ(machine["flags"].size(), 1u) << c.computer_id;
            EXPECT_EQ(machine["flags"][0]["flag"], "shared-id");
            EXPECT_LT(machine["flags"][0]["previous_report_id"], machine["flags"][0]["report_id"]);
            EXPECT_TRUE(changes["changes"].empty()) << c.computer_id << ": " << changes.dump();
        } else {
            EXPECT_EQ(machine["flags"], Json::array()) << c.computer_id;
            EXPECT_FALSE(changes["changes"].empty()) << c.computer_id;
        }
    }
    // Once flagged, later reports make no events either.
    fleet().PostSystem("clone-same-model", Edited(desktop, "71063", "1"));
    EXPECT_TRUE(GetJson("/api/v1/machines/clone-same-model/changes")["changes"].empty());

    const Json flagged = GetJson("/api/v1/machines?flag=shared-id&limit=1000");
    EXPECT_EQ(ComputerIds(flagged),
              (std::set<std::string>{"clone-other-machine", "clone-same-model"}));
    for (const Json& machine : flagged["machines"]) {
        // The list gives flags as plain names, while the single machine above gives objects with
        // the report ids.
        EXPECT_EQ(machine["flags"], Json::array({"shared-id"}));
    }
    const auto bad = fleet().Get("/api/v1/machines?flag=cloned");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    // The refusal has to tell the caller which flag does exist.
    EXPECT_NE(bad->body.find("shared-id"), std::string::npos) << bad->body;
}

std::vector<std::string> TwentyOneTags() {
    std::vector<std::string> tags;
    // The tags are all different because tags that repeat are merged into one, which would shrink
    // the list below the length the test wants refused.
    for (int i = 0; i < 21; ++i) {
        tags.push_back("t" + std::to_string(i));
    }
    return tags;
}

// An operator's name, notes and tags: the machine shows its name, and the list finds it by any of
// them, before and after the machine reports again.
TEST_P(FleetApiTest, OperatorsLabelMachinesAndFindThemByTheirLabels) {
    const std::vector<FleetRecord> desktop = fleet().machines()[0].records;
    // Guards the premise of the search checks below: the tag "2048" must coincide with the
    // machine's memory size, so that the two sources of the same search text can be told apart
    // later.
    ASSERT_EQ(PostedValue(fleet().machines()[0], "ram.size"), "2048");
    fleet().PostSystem("pc-labelled", desktop);
    const auto put = [&](const std::string& computer_id, const Json& label) {
        return fleet().Put("/api/v1/machines/" + computer_id + "/label", label.dump());
    };
    // The tag "2048" is also the text of the machine's memory size.
    const auto stored = put("pc-labelled", {{"name", "  Reception desk "},
                                            {"notes", "By the door.\nNo spare parts."},
                                            {"tags", {"finance", "Floor-2", "FINANCE", "2048"}}});
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 200) << stored->body;
    const Json label = Json::parse(stored->body);
    EXPECT_EQ(label["name"], "Reception desk");
    EXPECT_EQ(label["tags"], Json::array({"finance", "Floor-2", "2048"}));
    EXPECT_EQ(label["computer_id"], "pc-labelled");
    EXPECT_FALSE(label["updated"].get<std::string>().empty());

    const Json machine = GetJson("/api/v1/machines/pc-labelled");
    EXPECT_EQ(machine["name"], "Reception desk");
    EXPECT_EQ(machine["label"]["notes"], "By the door.\nNo spare parts.");
    EXPECT_EQ(GetJson("/api/v1/machines/pc-labelled/label")["tags"], label["tags"]);
    const Json all = GetJson("/api/v1/machines?limit=1000");
    for (const Json& m : all["machines"]) {
        // The name is null, not an empty string, for every machine that no operator has labelled.
        EXPECT_EQ(m["name"], m["computer_id"] == "pc-labelled" ? Json("Reception desk") : Json())
            << m["computer_id"];
    }
    const std::set<std::string> labelled = {"pc-labelled"};
    // One query each for the name, the notes and a tag, written in a different case from the
    // stored text.
    for (const std::string q : {"reception", "BY%20THE%20DOOR", "floor-2"}) {
        EXPECT_EQ(ComputerIds(GetJson("/api/v1/machines?limit=1000&q=" + q)), labelled) << q;
    }
    EXPECT_EQ(ComputerIds(GetJson("/api/v1/machines?limit=1000&label=FLOOR-2")), labelled);
    // The label filter compares whole tags, so "floor" does not find "Floor-2", although a search
    // with q would accept a part of it.
    EXPECT_EQ(ComputerIds(GetJson("/api/v1/machines?limit=1000&label=floor")),
              std::set<std::string>());

    // A new system with other memory: the value's search text goes, the tag's stays.
    fleet().PostSystem("pc-labelled", Edited(desktop, "71063", "409"));
    EXPECT_EQ(GetJson("/api/v1/machines/pc-labelled")["values"]["ram.size"], "4090");
    // Membership and not equality, because other machines of the fleet have 2048 MB of memory and
    // match as well.
    EXPECT_TRUE(ComputerIds(GetJson("/api/v1/machines?limit=1000&q=2048")).contains("pc-labelled"));
    EXPECT_EQ(ComputerIds(GetJson("/api/v1/machines?limit=1000&label=2048")), labelled);

    // A label is replaced whole, and an empty one removes it.
    ASSERT_EQ(put("pc-labelled", {{"name", "Till 4"}, {"tags", {"retail"}}})->status, 200);
    EXPECT_TRUE(GetJson("/api/v1/machines?limit=1000&q=reception")["machines"].empty());
    EXPECT_TRUE(GetJson("/api/v1/machines?limit=1000&label=finance")["machines"].empty());
    EXPECT_EQ(ComputerIds(GetJson("/api/v1/machines?limit=1000&label=retail&q=till")), labelled);
    const auto csv = fleet().Get("/api/v1/machines?format=csv&label=retail");
    ASSERT_TRUE(csv);
    // The leading line break ties the match to the start of a row, so the id must be the first
    // column and the name the second.
    EXPECT_NE(csv->body.find("\r\npc-labelled,Till 4,"), std::string::npos) << csv->body;
    ASSERT_EQ(put("pc-labelled", Json::object())->status, 200);
    // Removal brings both fields back to null, the same state as a machine that never had a label.
    EXPECT_EQ(GetJson("/api/v1/machines/pc-labelled")["name"], Json());
    EXPECT_EQ(GetJson("/api/v1/machines/pc-labelled")["label"], Json());

    struct Bad {
        std::string path;
        std::string body;
        int status;
    };
    const std::string path = "/api/v1/machines/pc-labelled/label";
    // Most cases are refused with 400 for their content: wrong types, unknown keys, control
    // characters, texts that are too long. The 17 KiB body is refused with 413 for its size
    // instead. The invalid UTF-8 byte is written as a raw literal because Json::dump throws on
    // such text and could not produce the request.
    const std::vector<Bad> bad = {
        {path, "not json", 400},
        {path, "[\"a list\"]", 400},
        {path, R"({"name": 7})", 400},
        {path, R"({"name": "tab\there"})", 400},
        {path, Json{{"name", std::string(101, 'n')}}.dump(), 400},
        {path, Json{{"notes", std::string(4001, 'n')}}.dump(), 400},
        {path, R"({"tags": "finance"})", 400},
        {path, R"({"tags": ["two words"]})", 400},
        {path, Json{{"tags", TwentyOneTags()}}.dump(), 400},
        {path, R"({"colour": "red"})", 400},
        {path, "{\"name\": \"\xff\"}", 400},
        {path, Json{{"notes", std::string(17 * 1024, 'n')}}.dump(), 413},
        {"/api/v1/machines/no-such-machine/label", R"({"name": "x"})", 404},
        {"/api/v1/machines/pc-labelled", R"({"name": "x"})", 405},
    };
    for (const Bad& b : bad) {
        const auto reply = fleet().Put(b.path, b.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, b.status) << b.body.substr(0, 40) << ": " << reply->body;
        EXPECT_TRUE(Json::parse(reply->body).contains("error")) << reply->body;
    }
    const auto bad_tag = fleet().Get("/api/v1/machines?label=two%20words");
    ASSERT_TRUE(bad_tag);
    EXPECT_EQ(bad_tag->status, 400);
    // The label was removed before the refused requests, so null here shows that none of them
    // stored anything.
    EXPECT_EQ(GetJson("/api/v1/machines/pc-labelled")["label"], Json());
}

// The daily roll-ups of a fleet's test outcomes and values outlive the reports: after a prune
// of every report, today and the days after it still count each machine as the plug-in judged
// it, while the fleet view's latest outcomes are gone.
TEST_P(FleetApiTest, TrendsCarryTheLastKnownStateAcrossAPrune) {
    // The prune below removes every report, which would ruin the shared fleet for other tests. The
    // fleet of this test therefore gets a database of its own.
    const std::string database = NewDatabase();
    const SmallFleet own(database);
    // Does for this fleet what GetJson does for the shared one.
    const auto get = [&](const std::string& path) {
        const auto reply = own.Get(path);
        EXPECT_TRUE(reply && reply->status == 200) << path << ": " << (reply ? reply->body : "");
        return reply ? Json::parse(reply->body) : Json();
    };
    // Cutting the current time down to whole days gives the UTC date, since system_clock counts
    // from midnight UTC.
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::string from = UtcDayText(today - std::chrono::days(2));
    const std::string to = UtcDayText(today + std::chrono::days(2));
    const std::string trend_path = "/api/v1/trends?test=photo-editor&from=" + from + "&to=" + to;
    const Json trend = get(trend_path);
    // Both ends are included: two days back, today and two days ahead make five.
    ASSERT_EQ(trend["days"].size(), 5u) << trend.dump();
    for (std::size_t i = 0; i < 5; ++i) {
        const Json& day = trend["days"][i];
        EXPECT_EQ(day["day"], UtcDayText(today + std::chrono::days(i) - std::chrono::days(2)));
        // Indexes 0 and 1 lie before the first report and have no machines. Index 2 is today, and
        // 3 and 4 are days to come, which repeat today's state because nothing newer is known.
        EXPECT_EQ(day["machines"], i < 2 ? 0 : SmallFleet::kMachines) << day;
        for (const char* level : kLevels) {
            Json counts = i < 2 ? Json{{"pass", 0}, {"fail", 0}, {"unknown", 0}}
                                : Judged(own, "photo-editor", level);
            // The share is copied from the answer and so left unchecked here. Copying it lets one
            // comparison cover the three counts and also fail if the level has any unexpected key.
            counts["share"] = day["levels"][level]["share"];
            EXPECT_EQ(day["levels"][level], counts) << day["day"] << " " << level;
        }
    }
    const std::string ram_path = "/api/v1/distribution?value=ram.size&as_of=" + UtcDayText(today);
    const Json ram = get("/api/v1/distribution?value=ram.size");
    Json ram_today = get(ram_path);
    EXPECT_EQ(ram_today["as_of"], UtcDayText(today));
    // The date is the one field in which the answer for a day and the current answer may differ.
    // Erasing it from both leaves buckets, totals and the rest to be compared in one go.
    ram_today.erase("as_of");
    Json ram_now = ram;
    ram_now.erase("as_of");
    EXPECT_EQ(ram_today, ram_now);
    EXPECT_EQ(get("/api/v1/distribution?value=ram.size&as_of=" + from)["machines"], 0);

    // An age of 0 days makes every report old enough, and with no --type given all types are
    // pruned. The program runs as a separate process on the data of the service that is still
    // answering.
    std::vector<std::string> prune = {KVO_SERVICE_PROGRAM, "prune", "--older-than", "0", "--data",
                                      own.data().string()};
    // SQLite is found through the data folder alone, while a PostgreSQL database has to be named
    // to the command.
    if (!database.empty()) {
        prune.insert(prune.end(), {"--database", database});
    }
    const auto pruned = RunProcess(prune);
    ASSERT_EQ(pruned.exit_code, 0) << pruned.output;
    // Confirms that the reports are really gone. Without this the equalities that follow would
    // also hold if the prune had done nothing.
    EXPECT_EQ(get("/api/v1/summary")["reports"]["test"], 0);
    const Json tests = get("/api/v1/tests");
    for (const Json& test : tests["tests"]) {
        EXPECT_EQ(test["machines"], 0) << test;
    }
    // The whole answer must equal the one from before the prune, so no day and no count may have
    // moved.
    EXPECT_EQ(get(trend_path), trend);
    Json ram_after = get(ram_path);
    ram_after.erase("as_of");
    EXPECT_EQ(ram_after, ram_now);

    const auto csv = own.Get(trend_path + "&format=csv");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->body.substr(0, csv->body.find("\r\n")),
              "day,machines,min_pass,min_fail,min_unknown,rec_pass,rec_fail,rec_unknown,"
              "opt_pass,opt_fail,opt_unknown");
    struct Bad {
        std::string path;
        // All but one are errors in the query and give 400. They include a day that does not
        // exist, an end before the start, a range of 27 years and a date without leading zeros. A
        // test that is well named but unknown gives 404.
        int status;
    };
    const std::vector<Bad> bad = {
        {"/api/v1/trends", 400},
        {"/api/v1/trends?test=photo-editor&from=2027-02-30", 400},
        {"/api/v1/trends?test=photo-editor&from=yesterday", 400},
        {"/api/v1/trends?test=photo-editor&from=2027-01-02&to=2027-01-01", 400},
        {"/api/v1/trends?test=photo-editor&from=2000-01-01&to=2027-01-01", 400},
        {"/api/v1/trends?test=no-such-test", 404},
        {"/api/v1/distribution?value=cpu.speed&as_of=2027-01-01", 400},
        {"/api/v1/distribution?value=ram.size&as_of=2027-1-1", 400},
    };
    for (const Bad& b : bad) {
        const auto reply = own.Get(b.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, b.status) << b.path << ": " << reply->body;
        EXPECT_TRUE(Json::parse(reply->body).contains("error")) << reply->body;
    }
}
}  // namespace
}  // namespace kvo::service::testing

namespace kvo::service::testing {
namespace {

// Reports received long ago, so prune takes them.
void Backdate(const std::filesystem::path& database, char type) {
    // Edits the service's SQLite file directly, since the API offers no way to post a report with
    // an old date. The type is spliced into the SQL text, so callers must pass a plain letter.
    sqlite3* db = nullptr;
    // ASSERT returns from this helper alone; the test that called it goes on.
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // The service has the same file open, so a lock may be held for a moment. This waits up to
    // five seconds before giving up with a busy error.
    sqlite3_busy_timeout(db, 5000);
    // The reports counted per hour follow their reports' new time.
    const std::string sql = std::string(
                                "UPDATE reports SET received = '2001-01-01T00:00:00.000Z' "
                                "WHERE type = '") +
                            type +
                            "'; DELETE FROM report_hours; INSERT INTO report_hours SELECT "
                            "substr(received, 1, 13), type, count(*) FROM reports GROUP BY 1, 2";
    // One call runs all three statements in order: the hour counts are emptied and rebuilt from
    // the new dates, where the first 13 characters of a timestamp, such as 2001-01-01T00, name the
    // hour. EXPECT is used so that the connection is still closed after a failure.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(FleetPruneTest, PrunedReportsLeaveTheFleetsLatestSystemsAndOutcomes) {
    // A fleet of its own, because pruning is destructive, and on SQLite, because Backdate opens
    // the database as a file.
    SmallFleet fleet;
    const auto get = [&](const std::string& path) {
        const auto reply = fleet.Get(path);
        EXPECT_TRUE(reply && reply->status == 200) << path;
        return reply ? nlohmann::json::parse(reply->body) : nlohmann::json();
    };
    // Moves all reports of one type to 2001 and then prunes what is older than one day. The other
    // types keep their recent dates and their --type is not named, so they survive.
    const auto prune = [&](char type) {
        Backdate(fleet.data() / "service.db", type);
        const auto run = RunProcess({KVO_SERVICE_PROGRAM, "prune", "--older-than", "1", "--type",
                                     std::string(1, type), "--data", fleet.data().string()});
        EXPECT_EQ(run.exit_code, 0) << run.output;
    };
    // Test reports go first, while the systems are still there, to show that the outcomes
    // disappear on their own account.
    prune('t');
    const nlohmann::json tests = get("/api/v1/tests");
    for (const auto& test : tests["tests"]) {
        EXPECT_EQ(test["machines"], 0) << test;
    }
    // The machine itself is still found and answers 200, with an empty object where its outcomes
    // were.
    EXPECT_EQ(get("/api/v1/machines/pc-00")["tests"], nlohmann::json::object());

    // Now the system reports go, and with them what the distribution, the machine's records and
    // evaluate are worked out from.
    prune('i');
    EXPECT_EQ(get("/api/v1/distribution?value=ram.size")["machines"], 0);
    EXPECT_EQ(get("/api/v1/machines/pc-00")["records"], nlohmann::json::array());
    const auto verdict = fleet.Post("/api/v1/evaluate?test=office-suite", "");
    ASSERT_TRUE(verdict);
    // Zero machines is a regular answer: evaluating a fleet without any systems is not an error.
    EXPECT_EQ(nlohmann::json::parse(verdict->body)["machines"], 0);
    // The sessions remain, so the machines are still known.
    EXPECT_EQ(get("/api/v1/summary")["machines"], SmallFleet::kMachines);
}

}  // namespace
}  // namespace kvo::service::testing

namespace kvo::service::testing {
namespace {

// The ids of the items a results document of the analysis plug-in fails at the level.
std::set<std::string> FailingItems(const std::string& results, const std::string& level) {
    std::set<std::string> failing;
    // Group 1 is the item's id and group 2 its content. The lazy match ends at the first closing
    // tag, so neighbouring items stay separate. A dot does not match a line break in this regex
    // grammar, so an item has to stand on one line to be found.
    static const std::regex kItem("<item id=\"(\\d+)\"[^>]*>(.*?)</item>");
    // Takes the first result after the opening tag of the wanted level. It is built on each call
    // because the level is part of the pattern.
    const std::regex result("<" + level + ">.*?<result>(\\w+)</result>");
    for (auto it = std::sregex_iterator(results.begin(), results.end(), kItem);
         it != std::sregex_iterator(); ++it) {
        std::smatch found;
        // The content is copied into a named string because the match results point into the text
        // searched, and regex_search refuses a temporary string for that reason.
        const std::string body = (*it)[2];
        if (std::regex_search(body, found, result) && found[1] == "Fail") {
            failing.insert((*it)[1]);
        }
    }
    return failing;
}

// A what-if of next year's photo editor against today's: per machine the levels before (the
// analysis plug-in's judgement of the catalogue test) and after (its judgement of the new
// document), the flips counted per level, each failing machine classed by the vocabulary's fix
// of the values it fails, and how much memory each needs, in MB.
TEST_P(FleetApiTest, ACompareSaysWhichMachinesFlipAndWhatEachWouldNeed) {
    const std::string document =
        "<requirements><test id=\"photo-editor-2\" description=\"Next year's photo editor\">"
        "<item id=\"71264\" name=\"os.64bit\"><min value=\"true\" op=\"eq\"/></item>"
        "<item id=\"71063\" name=\"ram.size\"><min value=\"12288\"/><rec value=\"16384\"/></item>"
        "<item id=\"71062\" name=\"cpu.speed\"><min value=\"1000\"/><rec value=\"3000\"/></item>"
        "<item id=\"71254\" name=\"cpu.count\"><min value=\"4\"/></item>"
        "</test></requirements>";
    // The expected wording per level and posted memory size. The number is the requirement minus
    // what the machine has: at min 12288 - 2048 = 10,240, at rec 16384 - 3072 = 13,312. Sizes from
    // 16384 up are absent because they meet both levels, so an unexpected one makes at() throw.
    const std::map<std::string, std::map<std::string, std::string>> memory_needs = {
        {"min",
         {{"2048", "needs 10,240 MB more"},
          {"3072", "needs 9,216 MB more"},
          {"4096", "needs 8,192 MB more"},
          {"8192", "needs 4,096 MB more"}}},
        {"rec",
         {{"2048", "needs 14,336 MB more"},
          {"3072", "needs 13,312 MB more"},
          {"4096", "needs 12,288 MB more"},
          {"8192", "needs 8,192 MB more"}}},
    };
    std::map<std::string, std::string> results;  // per machine, of the new document
    // Each machine is judged once against the new document, and the result is reused for both
    // passes of the level loop.
    for (const auto& machine : fleet().machines()) {
        results[machine.computer_id] =
            AnalysisPlugin::Instance().Judge(document, machine.records, "photo-editor-2");
    }
    int memory_gaps = 0;
    std::set<std::string> classes;
    for (const std::string level : {"min", "rec"}) {
        const auto reply = fleet().Post(
            "/api/v1/evaluate?compare=photo-editor&limit=1000&level=" + level, document);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
        const Json compare = Json::parse(reply->body)["compare"];
        EXPECT_EQ(compare["test"]["id"], "photo-editor");
        // Counters for all three levels, since the answer reports flips at every level whichever
        // one the query asks for.
        Json shifts = Json::object();
        for (const char* l : kLevels) {
            shifts[l] = {
                {"pass_to_fail", 0}, {"fail_to_pass", 0}, {"upgradeable", 0}, {"replace", 0}};
        }
        std::map<std::string, Json> expected;  // the machines the page should hold
        for (const auto& machine : fleet().machines()) {
            const auto& before = machine.judged.at("photo-editor");
            const auto after = AnalysisPlugin::Summary(results.at(machine.computer_id));
            bool flips = false;
            for (const char* l : kLevels) {
                // A flip needs a definite result on both sides. Going from unknown to fail, or
                // from pass to unknown, is counted in neither direction.
                const bool down = before.at(l) == "Pass" && after.at(l) == "Fail";
                const bool up = before.at(l) == "Fail" && after.at(l) == "Pass";
                // The bool adds 0 or 1.
                shifts[l]["pass_to_fail"] = shifts[l]["pass_to_fail"].get<int>() + down;
                shifts[l]["fail_to_pass"] = shifts[l]["fail_to_pass"].get<int>() + up;
                flips = flips || down || up;
                const auto failing_items = FailingItems(results.at(machine.computer_id), l);
                // A single failing item whose fix is replacement decides for the whole machine,
                // even if its other failings could be mended with a part.
                const bool replace = std::any_of(
                    failing_items.begin(), failing_items.end(), [](const std::string& id) {
                        return std::any_of(
                            std::begin(values::kAll), std::end(values::kAll),
                            [&](const auto& v) { return v.id == id && v.fix == KVO_FIX_REPLACE; });
                    });
                const bool fails = after.at(l) == "Fail";
                shifts[l]["upgradeable"] =
                    shifts[l]["upgradeable"].get<int>() + (fails && !replace);
                shifts[l]["replace"] = shifts[l]["replace"].get<int>() + (fails && replace);
                // The class and the list of items are expected for the requested level only, while
                // the counters above cover each level.
                if (l == level && fails) {
                    expected[machine.computer_id]["class"] = replace ? "replace" : "upgradeable";
                    expected[machine.computer_id]["items"] = failing_items;
                }
            }
            // A machine belongs on the page if it flips at any level or fails at the requested
            // one. The second condition covers every machine that was given a class above, so no
            // entry is left without its before and after.
            if (flips || after.at(level) == "Fail") {
                expected[machine.computer_id]["before"] = before;
                expected[machine.computer_id]["after"] = after;
            }
        }
        for (const char* l : kLevels) {
            EXPECT_EQ(compare["levels"][l], shifts[l]) << level << " " << l;
        }
        // Makes sure the comparison is not one of zeros with zeros: the new document has to push
        // at least one machine from pass to fail.
        EXPECT_GT(shifts["min"]["pass_to_fail"], 0);
        EXPECT_EQ(compare["machines"].size(), expected.size()) << compare.dump();
        for (const Json& m : compare["machines"]) {
            const std::string id = m["computer_id"];
            // With the sizes equal, each id found here and ids not repeated, the page holds
            // exactly the expected machines.
            ASSERT_TRUE(expected.contains(id)) << id;
            const Json& want = expected[id];
            EXPECT_EQ(m["before"], want["before"]) << id;
            EXPECT_EQ(m["after"], want["after"]) << id;
            // A machine that is listed for a flip alone has no class, so both sides fall back to
            // an empty string.
            EXPECT_EQ(m.value("class", ""), want.value("class", "")) << id;
            classes.insert(m.value("class", ""));
            std::set<std::string> items;
            for (const Json& item : m["items"]) {
                items.insert(item["id"].get<std::string>());
                if (item["id"] == "71063") {
                    EXPECT_EQ(item["fix"], "part");
                    // The posted value selects the expected sentence, so the text is checked
                    // against what this machine really has.
                    EXPECT_EQ(item["needs"], memory_needs.at(level).at(item["value"])) << id;
                    ++memory_gaps;
                }
            }
            // Both sides are built from a std::set and are therefore sorted alike, which makes the
            // arrays comparable regardless of the order in the answer. A machine without expected
            // items must list none.
            EXPECT_EQ(Json(items), want.value("items", Json::array())) << id;
        }
    }
    // The fleet holds machines of each kind: flipping, upgradeable, to replace, short of memory.
    classes.erase("");
    EXPECT_EQ(classes, (std::set<std::string>{"upgradeable", "replace"}));
    // Counted over both levels; it proves that the wording of the memory gap was really compared
    // and not skipped for want of a failing machine.
    EXPECT_GT(memory_gaps, 4);
    const auto csv = fleet().Post("/api/v1/evaluate?compare=photo-editor&format=csv", document);
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->body.substr(0, csv->body.find("\r\n")),
              "computer_id,level,before,after,class,item,name,value,fix,needs");
    // The document is valid, so the 404 can only be due to the test it is to be compared with.
    const auto unknown = fleet().Post("/api/v1/evaluate?compare=no-such-test", document);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

}  // namespace
}  // namespace kvo::service::testing
