// kvo-service backup while the real service stores reports, then restore into a new data folder:
// the restored database holds every report acknowledged before the backup began and serves.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "service_process.h"
#include "soap_client.h"
#include "steady_client.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;

// The request number becomes part of the session id, so a stored report can be matched to the
// request that sent it: request 7 is looked up later as "backup-7".
std::string SessionReport(int n) {
    return testing::SessionReportRequest("backup-" + std::to_string(n));
}

// Asks the program's own reports command, which prints one JSON object per line, and collects the
// session ids in a set, so order does not matter to the callers. A line that is not JSON makes
// parse throw, which fails the test.
std::set<std::string> StoredSessions(const fs::path& data) {
    const auto listed = testing::RunProcess(
        {KVO_SERVICE_PROGRAM, "reports", "--type", "s", "--data", data.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    std::set<std::string> sessions;
    std::istringstream in(listed.output);
    for (std::string line; std::getline(in, line);) {
        sessions.insert(nlohmann::json::parse(line)["session_id"].get<std::string>());
    }
    return sessions;
}

class BackupCommandTest : public ::testing::Test {
  protected:
    testing::ProcessResult Run(const std::vector<std::string>& words) {
        std::vector<std::string> argv = {KVO_SERVICE_PROGRAM};
        argv.insert(argv.end(), words.begin(), words.end());
        return testing::RunProcess(argv);
    }

    // Declared first because data_ and backup_ are built from its path.
    kvo::testing::TempDir dir_;
    fs::path data_ = dir_.path() / "data";
    fs::path backup_ = dir_.path() / "service-backup.db";
};

TEST_F(BackupCommandTest, ABackupWhileServingHoldsEveryAcknowledgedReportAndServesRestored) {
    {
        testing::ServiceProcess service(KVO_SERVICE_PROGRAM, data_, KVO_FIXTURE_PLUGIN_DIR);
        testing::SteadyClient client(service.port(), SessionReport);
        // The backup has to start on a database that already holds reports and is still being
        // written to.
        ASSERT_TRUE(client.WaitForAnswers(50));
        // Read before the backup starts: reports numbered below this count must be in it, while
        // later ones may fall on either side and are not checked.
        const int acknowledged = client.Answered();
        const auto saved = Run({"backup", "--data", data_.string(), "--to", backup_.string()});
        ASSERT_EQ(saved.exit_code, 0) << saved.output;
        ASSERT_TRUE(client.WaitForAnswers(20)) << "storing stopped during the backup";
        client.Stop();
        EXPECT_EQ(service.Stop(), 0);

        const fs::path restored = dir_.path() / "restored";
        const auto back = Run({"restore", "--data", restored.string(), "--from", backup_.string()});
        ASSERT_EQ(back.exit_code, 0) << back.output;
        const auto sessions = StoredSessions(restored);
        // Request numbers start at 0, so with 50 answers this looks for backup-0 to backup-49.
        for (int n = 0; n < acknowledged; ++n) {
            EXPECT_TRUE(sessions.contains("backup-" + std::to_string(n))) << n;
        }
    }
    const fs::path restored = dir_.path() / "restored";
    testing::ServiceProcess again(KVO_SERVICE_PROGRAM, restored, KVO_FIXTURE_PLUGIN_DIR);
    // Numbering from 100000 keeps the new report's id apart from the restored ones, so finding
    // backup-100000 at the end proves that the restored database took a new write.
    testing::SteadyClient client(again.port(), [](int n) { return SessionReport(100000 + n); });
    EXPECT_TRUE(client.WaitForAnswers(1));
    client.Stop();
    EXPECT_EQ(again.Stop(), 0);
    EXPECT_TRUE(StoredSessions(restored).contains("backup-100000"));
}

TEST_F(BackupCommandTest, WhatCannotBeBackedUpOrRestoredIsSaid) {
    // One start and stop fills the data folder, including the setup.pub that serves below as a
    // target that already exists.
    testing::ServiceProcess(KVO_SERVICE_PROGRAM, data_, KVO_FIXTURE_PLUGIN_DIR).Stop();
    std::ofstream(dir_.path() / "not-a-database") << "hello\n";
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string said;
    };
    const std::string data = data_.string();
    const std::string taken = (data_ / "setup.pub").string();
    // Status 2 stands for a command line that lacks an option, status 1 for a well-formed command
    // that could not do its work.
    const std::vector<Case> cases = {
        {{"backup", "--data", data, "--to", taken}, 1, "exists; a backup never overwrites"},
        {{"backup", "--data", (dir_.path() / "none").string(), "--to", backup_.string()},
         1,
         "no data folder"},
        {{"backup", "--data", data}, 2, "backup takes --to FILE"},
        {{"backup", "--database", "postgresql://kvo@127.0.0.1:1/kvo", "--to", backup_.string()},
         1,
         "pg_dump"},
        {{"restore", "--data", data, "--from", (dir_.path() / "not-a-database").string()},
         1,
         "not-a-database"},
        {{"restore", "--data", data, "--from", (dir_.path() / "missing").string()},
         1,
         "no backup file"},
    };
    for (const Case& c : cases) {
        const auto result = Run(c.words);
        EXPECT_EQ(result.exit_code, c.status) << c.said << ": " << result.output;
        EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
    }
    // Two of the failing backups name this path as their target, and neither may leave a file
    // there.
    EXPECT_FALSE(fs::exists(backup_));
}

}  // namespace
}  // namespace kvo::service
