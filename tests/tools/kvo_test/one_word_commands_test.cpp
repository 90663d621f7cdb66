// The one-word commands as a user runs them without any service: a test judged offline against
// a local requirements document, the detection plug-in's records as a table, -V.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using Outcome = kvo::testing::ProgramRun;

// Passed with --param, this points detection at a fixture tree, so that the results do not depend
// on the machine running the tests. The macro is a string literal, joined to its neighbours at
// compile time.
const std::string kRoot = "detection_root=" KVO_SYSFS_FIXTURES "/desktop";

class OneWordCommandsTest : public ::testing::Test {
  protected:
    // A prefix of its own with an empty registry: no service is configured.
    Outcome Kvo(std::vector<std::string> args) {
        // The prefix goes in front of the command word, so callers pass just the command and its
        // own options.
        args.insert(args.begin(), {KVO_TOOL, "--prefix", dir_.path().string()});
        return kvo::testing::RunProgram(std::move(args));
    }

    // Wraps the items in a document whose test has the id "tool", the word that verdicts start
    // with. The path is fixed: a second call within one test overwrites the first document.
    std::string Requirements(const std::string& items) {
        std::string path = (dir_.path() / "requirements.xml").string();
        kvo::testing::WriteFileText(path,
                                    "<?xml version=\"1.0\"?><requirements><test id=\"tool\" "
                                    "description=\"A tool\">" +
                                        items + "</test></requirements>");
        return path;
    }

    kvo::testing::TempDir dir_;
};

TEST_F(OneWordCommandsTest, ATestIsJudgedAgainstALocalDocumentWithNoService) {
    // The limits are in MB and far from any likely fixture size: 1 MB is met, while 1073741824 MB,
    // which is 2^30 MB or one petabyte, is missed. The document sets nothing for the optimal
    // level, and the expected verdict lists that level as met.
    const std::string file = Requirements(
        "<item id=\"71063\" name=\"ram.size\"><min description=\"1 MB\" value=\"1\" op=\"ge\"/>"
        "<rec description=\"a petabyte\" value=\"1073741824\" op=\"ge\"/></item>");
    Outcome shown = Kvo({"test", "--requirements", file, "--param", kRoot});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(
        shown.out.starts_with("tool: meets the minimum and the optimal level, not the "
                              "recommended level"))
        << shown.out;

    Outcome json = Kvo({"test", "--requirements", file, "--json", "--param", kRoot});
    ASSERT_EQ(json.status, 0) << json.err;
    // The parsed document is a temporary that dies with this statement, so the test is copied out
    // of it; the item below can then be a reference into that copy.
    const nlohmann::json test = nlohmann::json::parse(json.out)["result"]["tests"][0]["test"];
    EXPECT_EQ(test["id"], "tool");
    EXPECT_EQ(test["summary"]["min"]["result"], "Pass");
    EXPECT_EQ(test["summary"]["rec"]["result"], "Fail");
    const nlohmann::json& item = test["system"]["items"][0];
    EXPECT_EQ(item["name"], "ram.size");
    EXPECT_FALSE(item["value"].get<std::string>().empty()) << "detected on the fixture";
}

TEST_F(OneWordCommandsTest, WrongUseOfTestIsSaid) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Wrong arguments end with status 2, a document that cannot be read or evaluated with 1. The
    // last row's document is written while this table is built, before the first run.
    const Row rows[] = {
        {{"test"}, 2, "names one test id, or --requirements FILE"},
        {{"test", "a", "b"}, 2, "names one test id, or --requirements FILE"},
        {{"test", "--requirements"}, 2, "--requirements takes one FILE"},
        {{"test", "--requirements", "/no/such.xml"},
         1,
         "cannot read /no/such.xml: No such file or directory"},
        {{"test", "--requirements", Requirements("<item id=\"71063\"><min value=\"x\"/></item>")},
         1,
         "the analysis plug-in cannot evaluate these requirements"},
    };
    for (const Row& row : rows) {
        Outcome run = Kvo(row.args);
        EXPECT_EQ(run.status, row.status) << row.args.back() << "\n" << run.err;
        EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    }
}

TEST_F(OneWordCommandsTest, DetectShowsAHeaderRowAndUnits) {
    Outcome run = Kvo({"detect", "--param", kRoot});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("ID\tGROUP\tNAME\tINDEX\tSCORE\tAUX\tVALUE\tDETAIL\n"))
        << run.out;
    // Tabs delimit the columns, so this reads as group ram, name size, index 0, then an empty
    // SCORE and an empty AUX, with VALUE next.
    EXPECT_NE(run.out.find("\tram\tsize\t0\t\t\t"), std::string::npos);
    EXPECT_NE(run.out.find(" MB\t"), std::string::npos) << "sizes carry their unit: " << run.out;
}

TEST_F(OneWordCommandsTest, ShortVIsTheVersion) {
    Outcome longer = Kvo({"--version"});
    Outcome shorter = Kvo({"-V"});
    EXPECT_EQ(shorter.status, 0);
    EXPECT_EQ(shorter.out, longer.out);
    // Without this check two runs that both print nothing would count as equal.
    EXPECT_NE(shorter.out, "");
}

}  // namespace
