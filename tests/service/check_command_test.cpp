// kvo-service --check run as an operator runs it before a restart: what serving would use is
// said line by line and the exit status is 0, or every problem is named and it is 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "service_process.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;

// Every test gets a temporary folder of its own with a configuration file in it; the data folder
// is a path that does not exist until a service has run on it.
class CheckCommandTest : public ::testing::Test {
  protected:
    // The configuration and data options are passed on every run, and a test adds the rest, such
    // as the plug-in folder.
    testing::ProcessResult Check(std::vector<std::string> extra) {
        std::vector<std::string> argv = {KVO_SERVICE_PROGRAM, "--check", "--config",
                                         config_.string(),    "--data",  data_.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return testing::RunProcess(argv);
    }
    // Looks for each text anywhere in the output, so order is not checked and a text may stop
    // short of a part that varies, as "(none yet" does.
    void Contains(const testing::ProcessResult& result, const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        }
    }

    kvo::testing::TempDir dir_;
    fs::path data_ = dir_.path() / "data";
    fs::path config_ = dir_.path() / "kvo-service.conf";
    std::string plugins_ = KVO_FIXTURE_PLUGIN_DIR;

    void SetUp() override { std::ofstream(config_) << "listen = 127.0.0.1:8699\n"; }
};

// Before the first start nothing exists yet, which is no problem, and the check makes nothing.
TEST_F(CheckCommandTest, AFreshInstallationIsReadyAndTheCheckMakesNothing) {
    const auto result = Check({"--plugins", plugins_});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    Contains(result, {"configuration: " + config_.string() + " reads", "listen: 127.0.0.1:8699",
                      "data folder: " + data_.string() + " (none yet",
                      "plug-in: " + plugins_ + "/libkvo_analysis.so 1.0.0.1",
                      "plug-in: " + plugins_ + "/libkvo_detection.so 2.3.0.4",
                      "the check found no problem"});
    EXPECT_FALSE(fs::exists(data_));
}

TEST_F(CheckCommandTest, AServedDataFolderShowsItsDatabaseAndKey) {
    // Serving once creates the database and the signing key that the check then has to report.
    testing::ServiceProcess(KVO_SERVICE_PROGRAM, data_, plugins_).Stop();
    const auto result = Check({"--plugins", plugins_});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    Contains(result, {"database: sqlite:" + (data_ / "service.db").string() + ", ",
                      " catalogue tests", "signing key: " + (data_ / "setup.key").string() + ", "});
}

TEST_F(CheckCommandTest, EachProblemIsNamedAndTheExitStatusIsOne) {
    // The folder exists but is empty, so the check has to name the two missing files rather than a
    // missing folder.
    const fs::path empty = dir_.path() / "empty";
    fs::create_directories(empty);
    struct Case {
        std::vector<std::string> extra;
        std::vector<std::string> said;
    };
    // The first case adds up to three problems, two plug-ins and a key, which shows that the check
    // goes on after the first one it finds.
    const std::vector<Case> cases = {
        {{"--plugins", empty.string(), "--key", (dir_.path() / "nokey").string()},
         {"no plug-in " + empty.string() + "/libkvo_analysis.so",
          "no plug-in " + empty.string() + "/libkvo_detection.so",
          "no signing key " + (dir_.path() / "nokey").string(), "the check found 3 problems"}},
        {{"--plugins", plugins_, "--database", "postgresql://kvo@127.0.0.1:1/kvo"},
         {"the database PostgreSQL cannot be used", "the check found 1 problem"}},
        {{"--threads", "none"}, {"--threads needs a positive number", "found 1 problem"}},
    };
    for (const Case& c : cases) {
        const auto result = Check(c.extra);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        Contains(result, c.said);
        // The address given in the database option must not be repeated in the output, even when
        // that database is the problem.
        EXPECT_EQ(result.output.find("127.0.0.1:1/kvo"), std::string::npos) << result.output;
    }
    std::ofstream(config_, std::ios::app) << "colour = blue\n";
    const auto result = Check({});
    EXPECT_EQ(result.exit_code, 1);
    Contains(result, {config_.string() + ":2: unknown option \"colour\""});
}

}  // namespace
}  // namespace kvo::service
