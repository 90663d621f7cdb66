// The kvo-service program as a whole: its commands, and no acknowledged report lost when the
// process is killed in the middle of a stream of reports.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "minisign_key.h"
#include "process_runner.h"
#include "report_stream.h"
#include "service_fixture.h"
#include "service_process.h"
#include "soap_client.h"
#include "sqlite_storage.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using testing::ControlEnvelope;
using testing::RunProcess;
using testing::SessionReport;

// Runs the built program as a child process and judges it from outside, by exit codes, printed
// output, HTTP answers, its log and the database it leaves on disk. A test works in its own
// temporary directory, which also holds the data directory. Where a test reads the log or database
// of a service it started, it first ends that service with Kill or Stop. The import test instead
// keeps the service running while a second process changes the same data.
const std::string kProgram = KVO_SERVICE_PROGRAM;

// The check runs one way: each acknowledged id must be in the database, but the database may hold
// more, since the kill can fall between storing a report and answering it.
TEST(KvoServiceTest, NoAcknowledgedReportIsLostWhenTheServiceIsKilled) {
    kvo::testing::TempDir dir;
    testing::ServiceProcess service(kProgram, dir.path(), testing::FixturePluginDir());
    testing::ReportStream stream(service.port(), 4);
    stream.WaitForAcknowledged(100, 60);
    // The kill comes before the stream is stopped, so that it can hit reports still in flight. The
    // acknowledged ids are read after Stop, when no more are being added.
    service.Kill();
    stream.Stop();
    const auto acknowledged = stream.Acknowledged();
    ASSERT_GE(acknowledged.size(), 100u);

    SqliteStorage storage(dir.path() / "service.db");
    std::set<std::string> stored;
    for (const auto& report : storage.Reports()) {
        stored.insert(report.report.session_id);
    }
    for (const auto& id : acknowledged) {
        EXPECT_TRUE(stored.contains(id)) << id;
    }
}

TEST(KvoServiceTest, CommandsImportListAndPrintTheKey) {
    kvo::testing::TempDir dir;
    const std::string data = dir.path().string();
    const fs::path scores = dir.path() / "scores.xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child process reads it.
    std::ofstream(scores)
        << "<scores><os pattern=\"Plan 9\" score=\"7\" id=\"OS-PLAN9\"/></scores>";

    const auto imported =
        RunProcess({kProgram, "import", "scores", scores.string(), "--data", data});
    EXPECT_EQ(imported.exit_code, 0) << imported.output;
    EXPECT_EQ(imported.output, "imported 1 scores\n");
    Report session;
    session.document = "<session/>";
    session.session_id = "s9";
    session.computer_id = "c9";
    session.application = "a9";
    // This temporary storage object is gone before any later command opens the database. Its
    // report is the only one stored, which the reports check relies on.
    SqliteStorage(dir.path() / "service.db").AddReport(session);

    // The service makes its key when it starts; key only reads it.
    MinisignKey::LoadOrCreate(dir.path() / "setup.key");
    const auto key = RunProcess({kProgram, "key", "--data", data});
    EXPECT_EQ(key.exit_code, 0);
    EXPECT_TRUE(key.output.starts_with("RW")) << key.output;
    EXPECT_EQ(RunProcess({kProgram, "--data", data, "key"}).output, key.output);

    const auto reports = RunProcess({kProgram, "reports", "--data", data});
    ASSERT_EQ(reports.exit_code, 0) << reports.output;
    // The whole output is parsed as one JSON value. The parser throws on further text after it, so
    // a second report line would fail the test too.
    const auto line = nlohmann::json::parse(reports.output);
    EXPECT_EQ(line["type"], "s");
    EXPECT_EQ(line["session_id"], "s9");
    EXPECT_EQ(line["computer_id"], "c9");
    EXPECT_EQ(line["document"], "<session/>");

    // Exit code 2 is for a command line the program does not accept, such as port 99999, which is
    // above the limit of 65535. Exit code 1 is for a well-formed command whose file cannot be
    // used: the last row gives import tests the file that import scores accepted.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
    } failures[] = {
        {"unknown command", {kProgram, "frobnicate", "--data", data}, 2},
        {"import without a file", {kProgram, "import", "tests", "--data", data}, 2},
        {"unknown option", {kProgram, "--colour", "--data", data}, 2},
        {"bad port", {kProgram, "--listen", "127.0.0.1:99999", "--data", data}, 2},
        {"missing file", {kProgram, "import", "tests", "/nonexistent.xml", "--data", data}, 1},
        {"a file with a mistake",
         {kProgram, "import", "tests", scores.string(), "--data", data},
         1},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(RunProcess(f.args).exit_code, f.exit_code) << f.what;
    }

    const auto help = RunProcess({kProgram, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.output.starts_with("usage: kvo-service")) << help.output;
}

}  // namespace
}  // namespace kvo::service

namespace kvo::service {
namespace {

// After its listening line the service says where a person goes: the demo page, and the fleet
// view with the command that makes its token.
TEST(KvoServiceTest, TheStartNamesTheDemoAndTheFleetView) {
    kvo::testing::TempDir dir;
    const fs::path log = dir.path() / "service.log";
    const fs::path data = dir.path() / "data";
    std::string site;
    {
        testing::ServiceProcess service(kProgram, data, testing::FixturePluginDir(), log.string());
        // The address is copied out because the service object ends with this block, while the log
        // is read after it.
        site = "http://" + service.host();
        EXPECT_EQ(service.Stop(), 0);
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("kvo-service: demo page " + site + "/demo/\n"), std::string::npos) << text;
    EXPECT_NE(text.find("kvo-service: fleet view " + site +
                        "/fleet/ (sign in with a token from 'kvo-service token --data " +
                        data.string() + "')\n"),
              std::string::npos)
        << text;
}

TEST(KvoServiceTest, LogsOneLinePerRequestWithoutBodies) {
    kvo::testing::TempDir dir;
    const fs::path log = dir.path() / "service.log";
    {
        testing::ServiceProcess service(kProgram, dir.path() / "data", testing::FixturePluginDir(),
                                        log.string());
        httplib::Client client("127.0.0.1", service.port());
        ASSERT_TRUE(client.Post("/kelvora.ws/KVOWebService.asmx", SessionReport("secret-marker"),
                                "application/soap+xml; charset=utf-8"));
        // A decoded line feed in the path must not start a line of its own.
        ASSERT_TRUE(client.Get("/nothing%0aforged%20line"));
        client.stop();
        EXPECT_EQ(service.Stop(), 0);
    }
    std::ifstream in(log);
    std::vector<std::string> requests;
    for (std::string line; std::getline(in, line);) {
        // Both checks run on every line of the log, because a forged line would lack the client
        // address and the filter below would drop it.
        EXPECT_EQ(line.find("secret-marker"), std::string::npos) << line;
        EXPECT_FALSE(line.starts_with("forged")) << line;
        if (line.find(" 127.0.0.1 \"") != std::string::npos) {
            requests.push_back(line);
        }
    }
    ASSERT_EQ(requests.size(), 2u);
    // A line is written once its answer has gone out, so two workers may log in either order.
    const auto logged = [&](const std::string& entry) {
        return std::any_of(requests.begin(), requests.end(), [&](const std::string& line) {
            return line.find(entry) != std::string::npos;
        });
    };
    EXPECT_TRUE(logged("\"POST /kelvora.ws/KVOWebService.asmx\" 200")) << requests[0];
    // The path is logged decoded but with its line feed replaced: %0a shows as a question mark and
    // %20 as a space.
    EXPECT_TRUE(logged("\"GET /nothing?forged line\" 404")) << requests[1];
}

}  // namespace
}  // namespace kvo::service

namespace kvo::service {
namespace {

TEST(KvoServiceTest, AnImportReachesTheRunningService) {
    kvo::testing::TempDir dir;
    const fs::path data = dir.path() / "data";
    testing::ServiceProcess service(kProgram, data, testing::FixturePluginDir());
    // The system XML is escaped because it travels as text inside the data element, not as child
    // elements.
    const std::string request = ControlEnvelope(
        "<ScoreSysInfo xmlns=\"http://Kelvora/\"><data>" +
        testing::TransportEscape("<system><group id=\"71060\" index=\"0\"><vendor_id>0</vendor_id>"
                                 "<device_id>0</device_id><value>Plan 9</value></group></system>") +
        "</data></ScoreSysInfo>");
    httplib::Client client("127.0.0.1", service.port());
    // The request is the same each time, so only the imported scores account for a new result. A
    // failed call gives a fixed text instead of dereferencing an empty reply.
    const auto score = [&] {
        const auto reply = client.Post("/kelvora.ws/KVOWebService.asmx", request,
                                       "application/soap+xml; charset=utf-8");
        return reply ? testing::ControlResult(reply->body, "<ScoreSysInfoResult>",
                                              "</ScoreSysInfoResult>")
                     : std::string("no answer");
    };
    // The baseline: while no score is imported, the group is left out of the answer.
    EXPECT_EQ(score(), "<system></system>");

    const fs::path scores = dir.path() / "scores.xml";
    std::ofstream(scores)
        << "<scores><os pattern=\"Plan 9\" score=\"7\" id=\"OS-PLAN9\"/></scores>";
    const auto imported =
        RunProcess({kProgram, "import", "scores", scores.string(), "--data", data.string()});
    ASSERT_EQ(imported.exit_code, 0) << imported.output;
    // The same process must now use the new scores without a restart. The value Plan 9 matches the
    // imported pattern, so its group comes back with score 7 and OS-PLAN9.
    EXPECT_EQ(score(),
              "<system><group id=\"71060\" index=\"0\"><score>7</score><id>OS-PLAN9</id></group>"
              "</system>");
}

}  // namespace
}  // namespace kvo::service
