// kvo show end to end: the real kvo program reading answers as kvo script prints them.
#include <gtest/gtest.h>

#include <string>

#include "support/program_run.h"

namespace {

using kvo::testing::RunProgram;

TEST(KvoShowTest, PrintsTheSystemAsATableAndATestPerLevelAndItem) {
    const std::string answers =
        R"({"hr":0,"result":"{'group':[{'id':'71060','name':'os.name','index':'0','score':'90',)"
        R"('cid':'OS-1','value':'Debian GNU/Linux 12 (bookworm)'}]}"})"
        "\n"
        R"({"hr":0,"result":"plain text"})"
        "\n"
        R"({"hr":0,"result":"{'tests':[\r\n{'test':\r\n{'id':'office',\r\n'description':'Tom\\'s )"
        R"(suite',\r\n'summary':\r\n{'min':\r\n{'score':'100',\r\n'result':'Pass'},\r\n'rec':\r\n)"
        R"({'score':'50',\r\n'result':'Fail'},\r\n'opt':\r\n{'score':'',\r\n'result':''}\r\n},)"
        R"('system':\r\n{'items':[\r\n{'id':'71063',\r\n'name':'ram.size',\r\n'value':'',\r\n)"
        R"('requirement':{\r\n'min':{'description':'2 GB',\r\n'score':'0',\r\n'result':'Unknown',)"
        R"(\r\n'analysis':''\r\n}}}]}}}]}"})"
        "\n";
    const auto run = RunProgram({KVO_TOOL, "show"}, answers);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "This machine (1 values):\n"
              "  VALUE    #  DETECTED                        SCORE\n"
              "  os.name  0  Debian GNU/Linux 12 (bookworm)  90\n"
              "\n"
              "plain text\n"
              "\n"
              "Test office: Tom's suite\n"
              "  LEVEL        RESULT  SCORE\n"
              "  minimum      Pass    100\n"
              "  recommended  Fail    50\n"
              "  optimal\n"
              "\n"
              "Items:\n"
              "  ram.size = (not found)\n"
              "      minimum      Unknown  2 GB\n"
              "\n");
}

TEST(KvoShowTest, SaysWhyATestWithoutRequirementsIsUnknown) {
    const std::string level = R"({'score':'0',\r\n'result':'Unknown',\r\n)"
                              R"('analysis':'no requirements for test 3d-gmae'})";
    const std::string answers = R"({"hr":0,"result":"{'tests':[\r\n{'test':\r\n{'id':'3d-gmae',)"
                                R"(\r\n'description':'',\r\n'summary':\r\n{'min':\r\n)" +
                                level + R"(,\r\n'rec':\r\n)" + level + R"(,\r\n'opt':\r\n)" +
                                level + R"(\r\n},'system':\r\n{'items':[\r\n]}}}]}"})" + "\n";
    const auto run = RunProgram({KVO_TOOL, "show"}, answers);
    EXPECT_EQ(run.status, 0) << run.err;
    // Said once, not once per level.
    const std::size_t at = run.out.find("no requirements for test 3d-gmae");
    EXPECT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("no requirements", at + 1), std::string::npos) << run.out;
}

TEST(KvoShowTest, ALineThatIsNoAnswerFails) {
    const auto run = RunProgram({KVO_TOOL, "show"}, "not json\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kvo show: line 1 is no answer of kvo script\n");
}

}  // namespace
