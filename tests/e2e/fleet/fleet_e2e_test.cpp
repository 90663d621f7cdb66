// Several kvo-service instances as one service: two instances on one PostgreSQL database with
// one shared signing key, nginx in front of them as a round-robin load balancer, and eight
// controls running the main job's page script through nginx at once. In the second round one
// instance is killed with SIGKILL: every report the balancer saw acknowledged is stored exactly
// once, no client hangs, a client that failed says so, and the rest of the fleet goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nginx_balancer.h"
#include "postgres_cluster.h"
#include "postgres_storage.h"
#include "process_runner.h"
#include "service_process.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::RunProcess;

const std::string kKvo = KVO_HOST_PROGRAM;
const std::string kService = KVO_SERVICE_PROGRAM;
constexpr int kClients = 8;
// A client still running after this has hung: the control's own deadlines are far shorter.
constexpr const char* kClientBound = "120";

// A report as the balancer or the database saw it: its type and session.
using ReportKey = std::pair<std::string, std::string>;

std::optional<ReportKey> ReportIn(const std::string& body) {
    static const std::regex type("<type>([sit])</type>");
    static const std::regex session("<session_id>([^<]*)</session_id>|<session id=\"([^\"]*)\"");
    std::smatch t, s;
    if (body.find("LoadXmlDoc") == std::string::npos || !std::regex_search(body, t, type) ||
        !std::regex_search(body, s, session)) {
        return std::nullopt;
    }
    return ReportKey{t[1], s[1].matched ? s[1].str() : s[2].str()};
}

// Instances started in different seconds must still sign alike.
void StartOfNextSecond() {
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now));
}

class FleetE2eTest : public ::testing::Test {
  protected:
    FleetE2eTest()
        : database_(cluster_.CreateDatabase()),
          key_(dir_.path() / "shared.key"),
          generated_(RunProcess({kService, "key", "--generate", key_.string()})),
          first_(Instance("first")),
          second_((StartOfNextSecond(), Instance("second"))),
          nginx_(dir_.path() / "nginx", {first_->port(), second_->port()}) {
        for (int c = 0; c < kClients; ++c)
            Register(c);
        std::ofstream(dir_.path() / "page.jsonl")
            << R"(["get", "System", "json_ob"])" << '\n'
            << R"(["get", "Value", "os.name"])" << '\n'
            << R"(["get", "Test", "<?xml version=\"1.0\" encoding=\"utf-8\"?><tests>)"
               R"(<test id=\"3d-game\"></test></tests>"])"
            << '\n';
    }

    std::unique_ptr<testing::ServiceProcess> Instance(const std::string& name) {
        return std::make_unique<testing::ServiceProcess>(
            kService, dir_.path() / name, KVO_PLUGIN_DIR, (dir_.path() / (name + ".log")).string(),
            std::vector<std::string>{"--database", database_, "--key", key_.string()});
    }

    fs::path Prefix(int client) const { return dir_.path() / ("client" + std::to_string(client)); }

    void Register(int client) {
        const std::string prefix = Prefix(client).string();
        const auto run = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {kKvo, "--prefix", prefix});
            const ProcessResult result = RunProcess(args);
            ASSERT_EQ(result.exit_code, 0) << result.output;
        };
        run({"regsvr", KVO_MODULE});
        const std::string key = generated_.output.substr(0, generated_.output.find('\n'));
        run({"reg", "add", "HKLM\\software\\Kelvora", "/v", "SetupKey", "/d", key, "/f"});
        run({"reg", "add", "HKLM\\software\\Kelvora", "/v", "ConfigHost", "/d", nginx_.host(),
             "/f"});
    }

    // Every client runs the page script once, all at the same time.
    std::vector<std::future<ProcessResult>> StartRound() {
        std::vector<std::future<ProcessResult>> runs;
        for (int c = 0; c < kClients; ++c) {
            runs.push_back(std::async(std::launch::async, [this, c] {
                // The control's own log (--debug) is where it says that a request failed.
                return RunProcess({"timeout", kClientBound, kKvo, "--debug", "--prefix",
                                   Prefix(c).string(), "script",
                                   (dir_.path() / "page.jsonl").string()});
            }));
        }
        return runs;
    }

    // The reports the balancer passed on, by whether the instance acknowledged them.
    void ReadBalancerLog(std::set<ReportKey>& acknowledged, std::set<ReportKey>& failed) {
        for (const auto& line : nginx_.AccessLog()) {
            const auto entry = nlohmann::json::parse(line);
            const auto report = ReportIn(entry["body"].get<std::string>());
            if (!report)
                continue;
            if (entry["status"] == "200")
                acknowledged.insert(*report);
            else
                failed.insert(*report);
        }
    }

    std::map<ReportKey, int> StoredReports() {
        std::map<ReportKey, int> stored;
        for (const auto& s : PostgresStorage(database_, 1).Reports())
            ++stored[{std::string(ReportKindLetter(s.report.type)), s.report.session_id}];
        return stored;
    }

    kvo::testing::TempDir dir_;
    testing::PostgresCluster cluster_;
    std::string database_;
    fs::path key_;
    ProcessResult generated_;
    std::unique_ptr<testing::ServiceProcess> first_;
    std::unique_ptr<testing::ServiceProcess> second_;
    testing::NginxBalancer nginx_;
};

TEST_F(FleetE2eTest, EightClientsThroughTheBalancerSurviveTheLossOfAnInstance) {
    ASSERT_EQ(generated_.exit_code, 0) << generated_.output;
    EXPECT_EQ(fs::status(key_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Round one: both instances up; every client's three reports arrive.
    for (auto& run : StartRound()) {
        const ProcessResult result = run.get();
        EXPECT_EQ(result.exit_code, 0) << result.output;
    }
    std::set<ReportKey> acknowledged, failed;
    ReadBalancerLog(acknowledged, failed);
    EXPECT_EQ(acknowledged.size(), size_t{3 * kClients});
    EXPECT_TRUE(failed.empty());
    std::set<std::string> upstreams;
    for (const auto& line : nginx_.AccessLog())
        upstreams.insert(nlohmann::json::parse(line)["upstream"].get<std::string>());
    EXPECT_EQ(upstreams.size(), 2u) << "round robin reached both instances";

    // Round two: the second instance dies while the clients are at work.
    const size_t before = nginx_.AccessLog().size();
    auto runs = StartRound();
    nginx_.WaitForRequests(before + 2 * kClients, 60s);
    second_->Kill();
    std::vector<ProcessResult> results;
    for (auto& run : runs)
        results.push_back(run.get());

    // Every acknowledged report is stored once; a report is stored only when it was
    // acknowledged or its answer was lost with the instance.
    acknowledged.clear();
    failed.clear();
    ReadBalancerLog(acknowledged, failed);
    const auto stored = StoredReports();
    for (const auto& report : acknowledged)
        EXPECT_EQ(stored.count(report) ? stored.at(report) : 0, 1) << report.first << report.second;
    for (const auto& [report, count] : stored) {
        EXPECT_EQ(count, 1) << report.first << report.second;
        EXPECT_TRUE(acknowledged.contains(report) || failed.contains(report))
            << report.first << report.second;
    }

    // A client whose request met the dead instance says so in its log (the control goes on
    // with its page); one that met none has all three reports acknowledged. None hangs.
    static const std::regex session("id=\"session_id\">([0-9a-f]{32})<");
    static const std::string kFailure = "The web service refused the request: HTTP 502";
    for (const auto& result : results) {
        EXPECT_NE(result.exit_code, 124) << "a client hung:\n" << result.output;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(result.output, match, session)) << result.output;
        const bool said_failure = result.output.find(kFailure) != std::string::npos;
        int reports_acknowledged = 0;
        for (const char* type : {"s", "i", "t"}) {
            const ReportKey report{type, match[1]};
            reports_acknowledged += acknowledged.contains(report);
            if (failed.contains(report)) {
                EXPECT_TRUE(said_failure) << "a lost report unreported:\n" << result.output;
            }
        }
        if (!said_failure) {
            EXPECT_EQ(reports_acknowledged, 3) << result.output;
        }
    }

    // The fleet goes on: one more client through the balancer, on the instance that is left.
    const ProcessResult after =
        RunProcess({"timeout", kClientBound, kKvo, "--prefix", Prefix(0).string(), "script",
                    (dir_.path() / "page.jsonl").string()});
    EXPECT_EQ(after.exit_code, 0) << after.output;
}

TEST_F(FleetE2eTest, InstancesServeTheSameBytesAndShareTheCatalogue) {
    const std::vector<std::string> paths = {"/audio/config/config_ind.xml",
                                            "/setup/configuration-setup.sh",
                                            "/setup/configuration-setup.sh.minisig"};
    for (const auto& path : paths) {
        const auto fetch = [&](int port) {
            return RunProcess({"curl", "-sS", "--fail", "-H", "Host: " + nginx_.host(),
                               "http://127.0.0.1:" + std::to_string(port) + path})
                .output;
        };
        const std::string first = fetch(first_->port());
        EXPECT_FALSE(first.empty()) << path;
        EXPECT_EQ(first, fetch(second_->port())) << path;
    }

    // An import through one instance's command reaches both instances' score answers.
    const fs::path scores = dir_.path() / "scores.xml";
    std::ofstream(scores)
        << "<scores><os pattern=\"Plan 9\" score=\"7\" id=\"OS-PLAN9\"/></scores>";
    const auto imported = RunProcess({kService, "import", "scores", scores.string(), "--database",
                                      database_, "--data", (dir_.path() / "first").string()});
    ASSERT_EQ(imported.exit_code, 0) << imported.output;
    const std::string request =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
        "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><ScoreSysInfo "
        "xmlns=\"http://Kelvora/\"><data>&lt;system&gt;&lt;group id=\"71060\" index=\"0\"&gt;"
        "&lt;value&gt;Plan 9&lt;/value&gt;&lt;/group&gt;&lt;/system&gt;</data></ScoreSysInfo>"
        "</soap12:Body></soap12:Envelope>";
    for (const int port : {first_->port(), second_->port()}) {
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + 60s;  // a hang guard
        while (answer.find("OS-PLAN9") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            answer =
                RunProcess(
                    {"curl", "-sS", "-H", "Content-Type: application/soap+xml; charset=utf-8",
                     "--data-binary", request,
                     "http://127.0.0.1:" + std::to_string(port) + "/kelvora.ws/KVOWebService.asmx"})
                    .output;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_NE(answer.find("OS-PLAN9"), std::string::npos) << port << ": " << answer;
    }
}

}  // namespace
}  // namespace kvo::service
