// The fleet API over 100,000 machines' latest systems on SQLite, through the HTTP engine on
// 127.0.0.1: summary, tests, distribution, the machine list and evaluate. The systems are real
// detection texts (the detection plug-in on the desktop and arm64 sysfs fixtures and on this
// machine, through `kvo detect`) with varied memory, cores, speed, disk, operating system and
// graphics; each machine also reports two starter tests as the analysis plug-in judges them.
// They are stored through Storage::AddReport, the path LoadXmlDoc takes, so the fleet tables are
// kept by the same triggers. Beside each fleet query, the same answer computed from the report
// tables alone (latest system per machine found per query), as one would with the sqlite3 shell.
// KVO_FLEET_MACHINES sets the fleet's size (default 100000); KVO_FLEET_DATA names a folder that
// keeps the filled database for later runs; KVO_FLEET_DATABASE a postgresql:// database (empty)
// to fill and read instead of SQLite, where the report-table questions are skipped. The database is
// in /dev/shm when there is one, so filling it is not bound by fsync.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_reader.h"
#include "fleet_api.h"
#include "fleet_evaluation.h"
#include "http/http_handler.h"
#include "http/http_server.h"
#include "http/route_table.h"
#include "operator_tokens.h"
#include "postgres_connection.h"
#include "postgres_fleet_store.h"
#include "report_reader.h"
#include "requirements.h"
#include "requirements_document.h"
#include "results_writer.h"
#include "sqlite_fleet_store.h"
#include "sqlite_storage.h"
#include "starter_catalogue.h"
#include "storage_factory.h"
#include "system_values.h"
#include "test_evaluation.h"

namespace {

using namespace kvo::service;
namespace fs = std::filesystem;

// The benchmarks share one Fleet, built on the first call of Fleet::Instance: it opens the stores,
// fills them unless a kept database is found, and starts the HTTP server on its own thread. Get
// and Evaluate then time whole round trips to that server, while FromReports steps SQL on a
// separate read-only SQLite handle and bypasses the server. Each of the three fetches the Fleet
// before its timed loop, so the set-up stays out of the figures. A failed request ends its
// benchmark with an error instead of a time.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Runs the host program and turns its JSON array into records; an empty root adds no parameter, so
// this machine itself is detected. If the program cannot be started, the text stays empty and the
// JSON parser throws, so no base is silently empty.
std::vector<FleetRecord> Detected(const std::string& root) {
    std::string command = std::string(KVO_HOST_PROGRAM) + " detect --json";
    if (!root.empty()) {
        command += " --param detection_root=" + root;
    }
    // The deleter pclose also waits for the child to end; a null pipe is never passed to it.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    // A line longer than the buffer arrives in several pieces, which the appending joins again.
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) {
        text += buffer;
    }
    std::vector<FleetRecord> records;
    for (const auto& r : nlohmann::json::parse(text)) {
        // The index is a number in the JSON but text in a record, so later comparisons are with
        // "0", not 0.
        records.push_back({r["id"], std::to_string(r["index"].get<int>()), r["score"], r["value"]});
    }
    return records;
}

// Makes text fit for element content: "a<b&c" becomes "a&lt;b&amp;c". Going character by character
// keeps the ampersands it adds from being escaped again. Quotes stay as they are, so the result
// does not suit an attribute value.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    return out;
}

// One machine's system varied from a real detection text.
std::vector<FleetRecord> Varied(const std::vector<FleetRecord>& base, std::mt19937& random) {
    // Repeated entries are weights: 8192 fills three of the ten places, so about three machines in
    // ten draw it.
    static const int kMemory[] = {2048, 4096, 4096, 8192, 8192, 8192, 16384, 16384, 32768, 65536};
    static const int kCores[] = {2, 4, 4, 6, 8, 8, 12, 16, 24, 32};
    static const char* const kOs[] = {"Debian GNU/Linux 12 (bookworm)",
                                      "Debian GNU/Linux 11 (bullseye)",
                                      "Ubuntu 24.04 LTS",
                                      "Ubuntu 22.04.4 LTS",
                                      "Fedora Linux 40 (Workstation Edition)",
                                      "Arch Linux",
                                      "Linux Mint 21.3",
                                      "openSUSE Tumbleweed",
                                      "Arch Linux ARM",
                                      "Alpine Linux v3.19"};
    // Gives 0 to n - 1, so n must be positive. Each call advances the caller's generator; adding,
    // removing or reordering draws therefore changes the values that follow.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int gpus = pick(4);  // which of the desktop's adapters this machine keeps
    std::vector<FleetRecord> records;
    bool memory = false;
    for (FleetRecord r : base) {
        if (r.value_id == "71063") {
            // Takes 0 to 399 off the round size, so a draw of 8192 gives 7793 to 8192. The
            // smallest possible result is 2048 - 399 = 1649.
            r.value = std::to_string(kMemory[pick(10)] - pick(400));
            memory = true;
        } else if (r.value_id == "71254") {
            r.value = std::to_string(kCores[pick(10)]);
        } else if (r.value_id == "71062") {
            r.value = std::to_string(1600 + pick(3400));
        } else if (r.value_id == "71076") {
            r.value = std::to_string(pick(500000));
        } else if (r.value_id == "71060") {
            r.value = kOs[pick(10)];
        }
        // True for a record to leave out: a five-character id starting with 7 whose index is above
        // the number drawn. With gpus 1, indexes 0 and 1 stay and 2 and up go; with 0, index 0
        // alone stays. Detected writes the index from an integer, so stoi can parse it.
        const bool adapter = r.index != "0" && r.value_id.size() == 5 && r.value_id[0] == '7' &&
                             std::stoi(r.index) > gpus;
        if (!adapter) {
            records.push_back(r);
        }
    }
    // Ensures that a base without a 71063 record still yields machines with memory. This value is
    // the round size, with nothing taken off.
    if (!memory) {
        records.push_back({"71063", "0", "", std::to_string(kMemory[pick(10)])});
    }
    return records;
}

// Owns the database, the API, the server and its thread for the whole run. The constructor does
// all the set-up in dependency order, and the destructor stops the server before anything it uses
// goes away.
class Fleet {
  public:
    // The local static is built once, at the first call, and destroyed at normal program exit,
    // which is when a temporary database is removed.
    static Fleet& Instance() {
        static Fleet fleet;
        return fleet;
    }
    // The port is known once the constructor has returned. Keep-alive is left at the library's
    // default, off, so a timed request includes opening its connection.
    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        return client;
    }
    httplib::Headers Auth() const { return {{"Authorization", "Bearer " + token_}}; }
    // Null when the fleet is on PostgreSQL, so callers must check it. The handle stays owned by
    // Fleet.
    sqlite3* Db() const { return db_; }
    std::size_t machines() const { return machines_; }

  private:
    // The fleet API's routes alone, without the rest of the service.
    class Forward : public HttpHandler {
      public:
        // The routes refer to the API object, so it must outlive this handler; the order of
        // Fleet's members sees to that.
        explicit Forward(FleetApi& api)
            : routes_({.prefix = "/",
                       .refuse = [](int status,
                                    const std::string& message) { return Plain(status, message); },
                       .not_found = "Not found",
                       .not_allowed = "Method not allowed",
                       .operator_check = {}}) {
            api.Register(routes_);
        }
        void Handle(HttpRequest request, HttpReply reply) override {
            routes_.Dispatch(std::move(request), reply);
        }
        HttpResponse Refusal(int status, std::string_view reason, const HttpRequest&) override {
            return Plain(status, reason);
        }

      private:
        // Static because the refuse lambda above captures nothing and so has no object to call it
        // on.
        static HttpResponse Plain(int status, std::string_view reason) {
            return {status, "text/plain", {}, std::string(reason), std::string(reason)};
        }

        RouteTable routes_;
    };

    Fleet() {
        const char* size = getenv("KVO_FLEET_MACHINES");
        // Text that is not a number makes stoul throw. A kept database is not counted again: the
        // machines counter shows this setting, so a later run needs the same value as the run that
        // filled the folder.
        machines_ = size ? std::stoul(size) : 100000;
        // KVO_FLEET_DATA keeps the filled database in that folder for the next run.
        const char* kept = getenv("KVO_FLEET_DATA");
        const fs::path tmp =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        // mkdtemp writes the final name over the X characters, so the pattern has to be a
        // modifiable string.
        std::string pattern = (tmp / "kvo-fleet-bench-XXXXXX").string();
        dir_ = kept ? fs::path(kept) : fs::path(mkdtemp(pattern.data()));
        keep_ = kept != nullptr;
        // Must be tested before the storage is opened, because afterwards the file exists on a
        // first run too.
        const bool filled = fs::exists(dir_ / "service.db");
        fs::create_directories(dir_);
        const char* server = getenv("KVO_FLEET_DATABASE");
        const std::string url = server ? std::string(server) : StorageFactory::DefaultUrl(dir_);
        // The same number as the writer threads that Fill starts.
        storage_ = StorageFactory::Open(url, 48);
        if (!filled) {
            // The catalogue goes in before Fill, which looks up two of its tests and dereferences
            // the results.
            storage_->ReplaceTests(CatalogueReader::ReadTests(StarterTests()));
            storage_->ReplaceScores(CatalogueReader::ReadScores(StarterScores()));
            Fill();
            // What autovacuum does soon after a bulk of inserts: the visibility map lets the
            // counts read the indexes alone.
            if (server) {
                PostgresConnection(url).Execute("VACUUM ANALYZE");
            }
        }
        // The token sent by Auth is made in the same file whose path the API receives below, so
        // the two have to name one file.
        token_ = OperatorTokens::Create(dir_ / OperatorTokens::kFileName);
        if (server) {
            store_ = std::make_unique<PostgresFleetStore>(url, 4);
        } else {
            store_ = std::make_unique<SqliteFleetStore>(dir_ / "service.db");
        }
        api_ = std::make_unique<FleetApi>(*store_, *storage_, dir_ / OperatorTokens::kFileName, 2);
        forward_ = std::make_unique<Forward>(*api_);
        HttpSettings settings;
        // Keeps the writing of a request log to disk out of the timings.
        settings.request_log = "/dev/null";
        server_ = std::make_unique<HttpServer>(*forward_, settings);
        // Port 0 lets the system choose a free port, and Bind returns it. Binding before the
        // thread starts means port_ is set before a client can ask for it.
        port_ = server_->Bind("127.0.0.1", 0);
        thread_ = std::thread([this] { server_->Run(); });
        if (!server) {
            // A connection of its own, opened after the fill and read-only, so the report-table
            // queries cannot change the data.
            sqlite3_open_v2((dir_ / "service.db").c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        }
    }
    // Stop comes before join, which waits for Run to return; destroying a thread that is still
    // joinable would end the program. Closing a null SQLite handle does nothing. The folder is
    // removed while the stores are still open, which Linux permits: the files' contents last until
    // they are closed.
    ~Fleet() {
        server_->Stop();
        thread_.join();
        sqlite3_close(db_);
        if (!keep_) {
            fs::remove_all(dir_);
        }
    }

    // Detects the three bases and reads the two tests once, then lets 48 threads share them
    // read-only while they vary and store the machines.
    void Fill() {
        const std::vector<std::vector<FleetRecord>> bases = {
            Detected(KVO_SYSFS_FIXTURES "/desktop"), Detected(KVO_SYSFS_FIXTURES "/arm64"),
            Detected("")};
        std::vector<kvo::analysis::Requirements> tests;
        for (const char* id : {"office-suite", "photo-editor"}) {
            tests.push_back(kvo::analysis::Requirements::Read(
                RequirementsDocument::Write(*storage_->FindTest(id)).c_str()));
        }
        const auto started = std::chrono::steady_clock::now();
        // Hands each machine number to exactly one thread. It ends above machines_, since each
        // thread takes one number too many before it stops.
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < 48; ++t) {
            // The thread number is captured by value because the loop goes on changing t while the
            // threads run.
            writers.emplace_back([&, t] {
                // One generator per thread needs no lock, and the seeds differ: 1, 7920, 15839 and
                // so on. Which thread takes which machine depends on scheduling, so a machine's
                // values can differ between two fills.
                std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
                for (std::size_t m; (m = next++) < machines_;) {
                    // Sevens are tested first, so machine 35 gets the arm64 base although it also
                    // divides by 5. In every 35 machines, 5 are arm64, 6 are this machine and 24
                    // are the desktop.
                    AddMachine(m,
                               Varied(bases[m % 7 == 0   ? 1
                                            : m % 5 == 0 ? 2
                                                         : 0],
                                      random),
                               tests);
                }
            });
        }
        // The threads use this function's locals by reference, so they must all end before it
        // returns.
        for (auto& w : writers) {
            w.join();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Four reports per machine: a session, a system and two tests.
        std::fprintf(stderr, "filled %zu machines (%zu reports) in %.1f s\n", machines_,
                     machines_ * 4, seconds);
    }

    // Stores one machine as linked reports. The session report ties the session id to the computer
    // id; a test report carries the session id alone, so queries reach its machine through the
    // session.
    void AddMachine(std::size_t m, const std::vector<FleetRecord>& records,
                    const std::vector<kvo::analysis::Requirements>& tests) {
        char id[32];
        // Machine 123 becomes "m000123", with session "sm000123". Zero padding keeps text order
        // equal to number order up to 999999, and the benchmarks below use ids of this form.
        std::snprintf(id, sizeof id, "m%06zu", m);
        const std::string session = std::string("s") + id;
        storage_->AddReport(ReportReader::Read(
            "s",
            kDeclaration + ("<session><session_id>" + session + "</session_id><computer_id>" + id +
                            "</computer_id><application>tolm_ob</application></session>")));
        std::string groups;
        for (const FleetRecord& r : records) {
            groups += "<group id='" + r.value_id + "'><index>" + r.index + "</index><score>" +
                      Escaped(r.score) + "</score><value>" + Escaped(r.value) + "</value></group>";
        }
        storage_->AddReport(ReportReader::Read(
            "i",
            kDeclaration + ("<system><session id=\"" + session + "\"></session><profile id=\"" +
                            id + "\"></profile><groups>" + groups + "</groups></system>")));
        // The tests are judged on the same records that were just stored, so the results match the
        // machine's system.
        const auto system =
            kvo::analysis::SystemValues::Read(FleetEvaluation::GroupsDocument(records).c_str());
        for (const auto& test : tests) {
            const std::string results = kvo::analysis::ResultsWriter::Write(
                kvo::analysis::TestEvaluation::Evaluate(test, *system, test.test_id));
            // Skips the 7 characters of the opening tag and keeps the rest, closing tag included.
            // The new opening tag below can then put the session id in front of the results and
            // still be closed.
            const std::string body = results.substr(results.find("<tests>") + 7);
            storage_->AddReport(ReportReader::Read(
                "t", kDeclaration + ("<tests><session_id>" + session + "</session_id>" + body)));
        }
    }

    std::size_t machines_ = 0;
    fs::path dir_;
    bool keep_ = false;
    // Declared in order of dependence: the API refers to both stores, the handler to the API and
    // the server to the handler. Members are destroyed in reverse, so keep this order.
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<FleetStore> store_;
    std::unique_ptr<FleetApi> api_;
    std::unique_ptr<Forward> forward_;
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    std::string token_;
    int port_ = 0;
    sqlite3* db_ = nullptr;
};

// Times GET requests for one path over a single client object. A missing reply or a status other
// than 200 marks the benchmark as failed, with the reply's text as the reason.
void Get(benchmark::State& state, const std::string& path) {
    Fleet& fleet = Fleet::Instance();
    httplib::Client client = fleet.Client();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto reply = client.Get(path, fleet.Auth());
        if (!reply || reply->status != 200) {
            state.SkipWithError((path + ": " + (reply ? reply->body : "no answer")).c_str());
            // SkipWithError does not leave the loop by itself, so the function has to return.
            return;
        }
        bytes = reply->body.size();
    }
    // The size of the last reply, kept as a plain counter and not as a rate.
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.counters["machines"] = static_cast<double>(fleet.machines());
}

// Times POST requests to evaluate. The query may name a catalogue test, with an empty document, or
// the document may carry the requirements itself. Failures are handled as in Get.
void Evaluate(benchmark::State& state, const std::string& query, const std::string& document) {
    Fleet& fleet = Fleet::Instance();
    httplib::Client client = fleet.Client();
    for (auto _ : state) {
        const auto reply =
            client.Post("/api/v1/evaluate" + query, fleet.Auth(), document, "application/xml");
        if (!reply || reply->status != 200) {
            state.SkipWithError(reply ? reply->body.c_str() : "no answer");
            return;
        }
    }
    state.counters["machines"] = static_cast<double>(fleet.machines());
}

// The same question asked of the report tables alone, as the sqlite3 shell would.
void FromReports(benchmark::State& state, const char* sql) {
    sqlite3* db = Fleet::Instance().Db();
    if (db == nullptr) {
        state.SkipWithError("asked of SQLite only");
        return;
    }
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        // Preparing inside the loop counts parsing and planning in the time, as a query typed into
        // the shell would.
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        std::size_t rows = 0;
        // Steps through every row without reading its columns, so producing the rows is timed but
        // formatting them is not.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++rows;
        }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(rows);
    }
}

// Takes the highest report id as a machine's latest system, which relies on ids growing as reports
// arrive. It is a bracketed subquery for a FROM clause; its users give it the alias l.
constexpr const char* kLatestSystems =
    "(SELECT computer_id, max(report_id) AS report_id FROM system_reports GROUP BY computer_id)";

void BM_Summary(benchmark::State& state) {
    Get(state, "/api/v1/summary");
}
void BM_Tests(benchmark::State& state) {
    Get(state, "/api/v1/tests");
}
void BM_DistributionRam(benchmark::State& state) {
    Get(state, "/api/v1/distribution?value=ram.size");
}
void BM_DistributionOs(benchmark::State& state) {
    Get(state, "/api/v1/distribution?value=os.name");
}
void BM_DistributionGpuMaker(benchmark::State& state) {
    Get(state, "/api/v1/distribution?value=video.pnpvendorid");
}
// The id lies in the middle of the default fleet, m000000 to m099999; a fleet of 50000 or fewer
// has no such machine.
void BM_MachinesPage(benchmark::State& state) {
    Get(state, "/api/v1/machines?limit=50&after=m050000");
}
void BM_MachinesSearch(benchmark::State& state) {
    Get(state, "/api/v1/machines?q=cortex&limit=50");
}
// The dashboard's machine list: filtered, sorted by a value, a test's outcome, a page far in.
void BM_MachinesFiltered(benchmark::State& state) {
    Get(state, "/api/v1/machines?os=debian&ram=8192-&limit=25");
}
void BM_MachinesSortedByRam(benchmark::State& state) {
    Get(state, "/api/v1/machines?sort=ram.size&order=desc&limit=25");
}
// photo-editor is one of the two tests Fill stores results for.
void BM_MachinesByOutcome(benchmark::State& state) {
    Get(state, "/api/v1/machines?test=photo-editor&level=rec&result=Fail&limit=25");
}
// The offset skips half of the default fleet, so a much smaller one has no rows there.
void BM_MachinesSortedFarPage(benchmark::State& state) {
    Get(state, "/api/v1/machines?sort=cpu.count&offset=50000&limit=25");
}
// This id exists once the fleet has at least 124 machines.
void BM_Machine(benchmark::State& state) {
    Get(state, "/api/v1/machines/m000123");
}
// Fill stores no results for 3d-game, unlike the test in BM_MachinesByOutcome.
void BM_EvaluateCatalogueTest(benchmark::State& state) {
    Evaluate(state, "?test=3d-game&level=rec", "");
}
void BM_EvaluatePasted(benchmark::State& state) {
    // Fill takes up to 399 off a memory size, so most machines that drew 8192 hold slightly less
    // than the 8192 asked for here.
    Evaluate(
        state, "?level=min",
        "<requirements><test id=\"new-app\" description=\"A new app\">"
        "<item id=\"71063\" name=\"ram.size\"><min value=\"8192\"/><rec value=\"16384\"/></item>"
        "<item id=\"71254\" name=\"cpu.count\"><min value=\"4\"/></item>"
        "<item id=\"71064\" name=\"video.name\"><min value=\"NVIDIA\" op=\"contains\"/></item>"
        "</test></requirements>");
}
void BM_FromReportsSummary(benchmark::State& state) {
    // UNION drops duplicates, so a machine found in both tables counts once. That total does not
    // depend on the type and is repeated in each row.
    static const std::string sql = std::string(
        "SELECT (SELECT count(*) FROM (SELECT computer_id FROM sessions UNION "
        "SELECT computer_id FROM system_reports)), type, count(*), min(received), "
        "max(received) FROM reports GROUP BY type");
    FromReports(state, sql.c_str());
}
void BM_FromReportsDistributionRam(benchmark::State& state) {
    // Groups by the stored text, so each distinct memory size gives a row of its own.
    static const std::string sql = std::string("SELECT r.value, count(*) FROM ") + kLatestSystems +
                                   " l JOIN system_records r ON r.report_id = l.report_id "
                                   "WHERE r.value_id = '71063' GROUP BY r.value";
    FromReports(state, sql.c_str());
}
// The 25 machines with the most memory, from the report tables alone.
void BM_FromReportsSortedByRam(benchmark::State& state) {
    // Values are text, and as text "8192" would sort above "16384"; the cast makes the order
    // numeric. Index 0 limits the join to the machine's first memory record, and the computer id
    // settles ties.
    static const std::string sql = std::string("SELECT s.computer_id FROM ") + kLatestSystems +
                                   " l JOIN system_reports s ON s.report_id = l.report_id "
                                   "JOIN system_records r ON r.report_id = l.report_id "
                                   "WHERE r.value_id = '71063' AND r.idx = '0' "
                                   "ORDER BY CAST(r.value AS INTEGER) DESC, s.computer_id DESC "
                                   "LIMIT 25";
    FromReports(state, sql.c_str());
}
void BM_FromReportsTests(benchmark::State& state) {
    // The inner query finds the newest report for each machine and test, reaching the machine
    // through its session. The outer joins go by report id alone, which fits because AddMachine
    // puts one test in a report.
    static const std::string sql =
        "SELECT t.test_id, s.level, s.result, count(*) FROM (SELECT se.computer_id, t.test_id, "
        "max(t.report_id) AS report_id FROM tests t JOIN sessions se ON se.session_id = "
        "t.session_id GROUP BY se.computer_id, t.test_id) l JOIN tests t ON t.report_id = "
        "l.report_id JOIN test_summary s ON s.report_id = l.report_id GROUP BY t.test_id, "
        "s.level, s.result";
    FromReports(state, sql.c_str());
}

// Benchmarks run in the order registered here, which puts a report-table row right after its API
// counterpart. The server works on other threads, so its share shows in the wall time and not in
// the CPU time, which covers the calling thread.
BENCHMARK(BM_Summary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromReportsSummary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromReportsTests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistributionRam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromReportsDistributionRam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistributionOs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistributionGpuMaker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachinesPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachinesSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachinesFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachinesSortedByRam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromReportsSortedByRam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachinesByOutcome)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachinesSortedFarPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Machine)->Unit(benchmark::kMillisecond);
// A fixed count of three replaces the library's own search for a number of iterations that fills
// its minimum time.
BENCHMARK(BM_EvaluateCatalogueTest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EvaluatePasted)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
