// kvo detect as a user runs it: the plug-in beside the program, settings from --param, the
// records on standard output, and the exit status of its faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Outcome = kvo::testing::ProgramRun;

class DetectCommandTest : public ::testing::Test {
  protected:
    Outcome Kvo(std::vector<std::string> args) {
        args.insert(args.begin(), {KVO_TOOL, "--prefix", dir_.path().string()});
        return kvo::testing::RunProgram(std::move(args));
    }

    kvo::testing::TempDir dir_;
};

TEST_F(DetectCommandTest, PrintsTheRecordsOfThePluginBesideIt) {
    Outcome run = Kvo({"detect", "--param", "detection_root=" KVO_SYSFS_FIXTURES "/desktop"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("71060\tos\tname\t0\t\t\tDebian GNU/Linux 12 (bookworm)\t\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("71105\tvideo\tchipset\t1\t\t\tGP104 [GeForce GTX 1080]\t10de:1b80 "
                           "1458:3702 GP104 [GeForce GTX 1080]\n"),
              std::string::npos);
    // The salt file went to the prefix given on the command line.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "detection.salt"));
    EXPECT_EQ(run.err, "");
}

TEST_F(DetectCommandTest, FaultsSayWhatWentWrong) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        // Not loadable: the loader's reason ends the message.
        {{"detect", "/no/such/plugin.so"},
         1,
         "cannot load /no/such/plugin.so: /no/such/plugin.so: cannot open shared object file: No "
         "such file or directory\n"},
        {{"detect", "a.so", "b.so"}, 2, "at most one PLUGIN"},  // usage
        // A library without the exports is no detection plug-in.
        {{"detect", "libm.so.6"}, 1, "the plug-in lacks SetConfig"},
    };
    for (const Case& c : cases) {
        Outcome run = Kvo(c.args);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// --json: the records as an array of objects, each field by name, the index a number.
TEST_F(DetectCommandTest, JsonRecordsReadBackByJq) {
    const std::string line = std::string(KVO_TOOL) + " --prefix " + dir_.path().string() +
                             " detect --json --param detection_root=" KVO_SYSFS_FIXTURES
                             "/desktop | jq -r '.[] | select(.id == \"71105\" and .index == 1) | "
                             "[.group, .name, .value, .detail, .score, .aux] | join(\"|\")'";
    const auto run = kvo::testing::RunProgram({"/bin/sh", "-c", line});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "video|chipset|GP104 [GeForce GTX 1080]|10de:1b80 1458:3702 GP104 [GeForce GTX "
              "1080]||\n");
}

}  // namespace
