// The request log of the real kvo-service, rotated by the real logrotate with the packaged
// logrotate file while a client goes on asking: every answered request has its line in the old
// file or the new one. And the JSON form, one object a line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "raw_connection.h"
#include "service_process.h"
#include "steady_client.h"
#include "support/file_text.h"
#include "support/process_events.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using std::chrono_literals::operator""s;

// A line break at the end of the file adds no empty line, so the size is the number of log
// entries; a last line without a break counts too.
std::vector<std::string> Lines(const fs::path& file) {
    std::istringstream in(kvo::testing::ReadFileText(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The packaged file with the test's log folder, and the signal sent to the test's service
// instead of through systemd.
std::string RotationConfig(const fs::path& folder, int pid) {
    std::string text = kvo::testing::ReadFileText(KVO_LOGROTATE_FILE);
    const auto replace = [&text](const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            // Replaces from the match to the end of its line and keeps the line break, so the
            // options after "systemctl kill" go as well. For the same reason the folder's
            // replacement has to bring back the " {" that stood behind the path.
            text.replace(at, text.find('\n', at) - at, to);
        }
    };
    replace("/var/log/kvo-service/*.log", (folder / "*.log").string() + " {");
    replace("systemctl kill", "kill -USR1 " + std::to_string(pid));
    return text;
}

TEST(RequestLogRotationTest, LogrotateLosesNoLineWhileRequestsGoOn) {
    kvo::testing::TempDir dir;
    const fs::path logs = dir.path() / "logs";
    fs::create_directories(logs);
    // logrotate refuses to work in a folder that others may write to, so the mode is set outright
    // instead of being left to the umask.
    fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path log = logs / "requests.log";
    // Started before the configuration is written, which needs its process id.
    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir.path() / "data",
                                    KVO_FIXTURE_PLUGIN_DIR, "/dev/null",
                                    {"--request-log", log.string()});
    const fs::path config = dir.path() / "logrotate.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // logrotate reads it.
    std::ofstream(config) << RotationConfig(logs, service.pid());

    // Keeps asking from here until Stop, so requests are under way before, during and after the
    // rotation.
    testing::SteadyClient client(
        service.port(), [](int) { return "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; });
    ASSERT_TRUE(client.WaitForAnswers(100));
    // The log is written by its own thread; logrotate leaves an empty file alone (notifempty).
    ASSERT_TRUE(kvo::testing::WaitInFolder(logs, 5s, [&log] { return !Lines(log).empty(); }));
    // --force rotates although none is due, and a state file of the test's own keeps the run apart
    // from the system's logrotate.
    const auto rotated = testing::RunProcess(
        {"logrotate", "--force", "--state", (dir.path() / "state").string(), config.string()});
    ASSERT_EQ(rotated.exit_code, 0) << rotated.output;
    ASSERT_TRUE(fs::exists(logs / "requests.log.1"));
    // The service acts on the signal in its own time, so the new file is waited for. The next
    // hundred answers then give it something to hold.
    ASSERT_TRUE(kvo::testing::WaitForFile(log, 5s)) << "the service did not open a new log";
    ASSERT_TRUE(client.WaitForAnswers(100));
    // The client stops first, so its count is final while the service is still up. The files are
    // read only after the service has ended, when its log thread has nothing left to write.
    const int answered = client.Stop();
    ASSERT_EQ(service.Stop(), 0);

    const auto old_lines = Lines(logs / "requests.log.1");
    const auto new_lines = Lines(log);
    EXPECT_GE(old_lines.size(), 100u);
    EXPECT_GE(new_lines.size(), 1u);
    // The sum must match exactly: with 225 answers, 130 old lines need 95 new ones. A line lost or
    // written twice in the change of files would show here.
    EXPECT_EQ(old_lines.size() + new_lines.size(), static_cast<size_t>(answered));
}

TEST(RequestLogRotationTest, TheJsonFormIsOneObjectALineWithTheClientsWordsMadePrintable) {
    kvo::testing::TempDir dir;
    const fs::path log = dir.path() / "requests.json";
    testing::ServiceProcess service(KVO_SERVICE_PROGRAM, dir.path() / "data",
                                    KVO_FIXTURE_PLUGIN_DIR, "/dev/null",
                                    {"--request-log", log.string(), "--log-format", "json"});
    testing::RawConnection client(service.port());
    client.Send("GET /healthz HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(testing::StatusOf(client.ReadResponse()), 200);
    // A quote in the path and one in the query, characters that would need escaping in a JSON
    // string.
    client.Send("GET /no\"where?a=\"1 HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(testing::StatusOf(client.ReadResponse()), 404);
    // The log is complete only once the service has ended, so it is stopped before the file is
    // read.
    ASSERT_EQ(service.Stop(), 0);

    const auto lines = Lines(log);
    // Ends the test on a wrong count, since both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u) << kvo::testing::ReadFileText(log);
    const auto ok = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(ok["method"], "GET");
    EXPECT_EQ(ok["path"], "/healthz");
    EXPECT_EQ(ok["status"], 200);
    EXPECT_EQ(ok["client"], "127.0.0.1");
    EXPECT_TRUE(ok["duration_us"].is_number());
    // The key is left out altogether for a request that succeeded, not written empty.
    EXPECT_FALSE(ok.contains("reason"));
    const auto missing = nlohmann::json::parse(lines[1]);
    // This question mark stands for the quote; the real one split the target and is in neither
    // field. The query a="1 becomes a=?1 in the same way.
    EXPECT_EQ(missing["path"], "/no?where");
    EXPECT_EQ(missing["query"], "a=?1");
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["reason"], "Not found");
}

}  // namespace
}  // namespace kvo::service
