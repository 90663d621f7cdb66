// kvo show end to end: the real kvo program reading answers as kvo script prints them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using kvo::testing::RunProgram;

// Three answers go in, one per line: a document with 'group', a plain text and a document with
// 'tests'. Each gives its own block of output, closed by a blank line. In these raw strings \r\n
// and \\' are JSON escapes, so decoding a line leaves a CR LF between the pieces and Tom\'s in the
// text, which the control's notation in turn reads as Tom's.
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
    // The whole text is compared, so column widths, blank lines and the closing explanation count
    // too. A column is as wide as its longest cell plus two spaces: os.name has 7 characters, so #
    // stands 9 characters after the start of VALUE. The optimal level has an empty result: it
    // keeps its row in the table, without trailing spaces, but the verdict line leaves it out.
    EXPECT_EQ(run.out,
              "This machine (1 values):\n"
              "  VALUE    #  DETECTED                        SCORE\n"
              "  os.name  0  Debian GNU/Linux 12 (bookworm)  90\n"
              "\n"
              "plain text\n"
              "\n"
              "office: meets the minimum, not the recommended level\n"
              "  Tom's suite\n"
              "  LEVEL        RESULT  SCORE\n"
              "  minimum      Pass    100\n"
              "  recommended  Fail    50\n"
              "  optimal\n"
              "\n"
              "Items (per level: result, item score, requirement):\n"
              "  ram.size: not detected\n"
              "      minimum      Unknown  0    2 GB\n"
              "\n"
              "An item scores 100 where it meets a level's requirement, how near it came (in "
              "percent)\n"
              "where it does not, and 0 where it cannot be judged; a level's score is the mean of "
              "its\n"
              "items' scores. A level is Unknown when none of its items failed but some could not "
              "be\n"
              "judged: a value not detected counts as unknown, not as failed.\n"
              "\n");
}

TEST(KvoShowTest, SaysWhyATestWithoutRequirementsIsUnknown) {
    // Shared by the three levels below, so the same analysis sentence reaches the program three
    // times.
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
    // The search goes on one character after the first hit and looks for the shorter phrase, so a
    // repeat with a different ending is caught as well.
    EXPECT_EQ(run.out.find("no requirements", at + 1), std::string::npos) << run.out;
}

TEST(KvoShowTest, ALineThatIsNoAnswerFails) {
    // The input is not JSON at all, so there is no hr to report; the message names the line
    // instead, counted from 1.
    const auto run = RunProgram({KVO_TOOL, "show"}, "not json\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kvo show: line 1 is no answer of kvo script\n");
}

// A refused call and an empty answer are said so, never shown as "null" or a blank table; the
// status is that of the first.
TEST(KvoShowTest, AFailedOrEmptyCallIsSaidSo) {
    // JSON carries the HRESULT as a signed number: -2147352562 + 4294967296 = 2147614734, which is
    // the 0x8002000E of the expected message. An empty result with hr 0 and a null result with a
    // failed hr take different messages.
    const auto run = RunProgram(
        {KVO_TOOL, "show"}, "{\"hr\":0,\"result\":\"\"}\n{\"hr\":-2147352562,\"result\":null}\n");
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_EQ(run.out,
              "The control answered nothing; kvo script named the cause on standard error.\n\n"
              "The call failed (DISP_E_BADPARAMCOUNT 0x8002000E).\n\n");
}

// A kvo script line whose answer is the control's script object for `value` (single quotes).
std::string AnswerLine(const nlohmann::json& value) {
    std::string literal;
    // Works on the finished JSON text: the double quotes that dump() puts around keys and texts
    // become single ones, and an apostrophe gets a backslash so that it does not end its text.
    // {"value":"it's"} becomes {'value':'it\'s'}. Values must be texts without double quotes: an
    // escaped one would turn into an apostrophe, and the notation has no bare numbers.
    for (char c : value.dump()) {
        literal +=
            c == '"' ? std::string("'") : (c == '\'' ? std::string("\\'") : std::string(1, c));
    }
    // The second dump() escapes the literal once more as a JSON string, so the backslash in it\'s
    // is doubled here and survives the program's JSON parsing. Without an indent dump() writes no
    // line breaks, which keeps the answer on one line.
    return nlohmann::json({{"hr", 0}, {"result", literal}}).dump() + "\n";
}

// Builds the document of a single test from its level results, given in the order min, rec, opt. A
// shorter list leaves the later levels out of the summary, and entries after the third are
// ignored.
nlohmann::json TestAnswer(const std::vector<std::string>& results, const nlohmann::json& items) {
    nlohmann::json summary = nlohmann::json::object();
    const std::array<const char*, 3> keys = {"min", "rec", "opt"};
    for (std::size_t i = 0; i < results.size() && i < keys.size(); ++i) {
        // An empty result also gets an empty score, the form of a level that was not judged; any
        // other result gets the same 50, as the verdict line shows no score.
        summary[keys[i]] = {{"score", results[i].empty() ? "" : "50"}, {"result", results[i]}};
    }
    // The braces matter: nlohmann reads a list of pairs that start with a text as an object and
    // other lists as arrays. So "tests" holds an array of one object, whose key "test" holds the
    // fields.
    return {{"tests",
             {{{"test",
                {{"id", "3d-game"},
                 {"description", "A game"},
                 {"summary", summary},
                 {"system", {{"items", items}}}}}}}}};
}

// An item found (or not, with an empty value) that is Unknown at the optimal level.
nlohmann::json UnknownAtOptimal(const char* id, const char* value) {
    // The requirement names the opt level alone, so such an item adds nothing to the minimum or
    // recommended level.
    return {
        {"id", id},
        {"name", "ram.size"},
        {"value", value},
        {"requirement",
         {{"opt",
           {{"description", "8 GB"}, {"score", "0"}, {"result", "Unknown"}, {"analysis", ""}}}}}};
}

// Without a line break find() returns npos, and substr then gives the whole text.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The levels' verdicts come from the summary, as the cases with no items show; the items add the
// count of values not detected.
TEST(KvoShowTest, OpensATestWithOneVerdictLine) {
    struct Case {
        std::vector<std::string> results;  // min, rec, opt
        // Items with an empty value are the ones counted: in the first case two are empty and the
        // third has 512, hence "2 values".
        nlohmann::json items;
        const char* verdict;
    };
    const nlohmann::json none = nlohmann::json::array();
    const Case cases[] = {
        // The usual mix: met, missed, and a level the missing values leave open.
        {{"Pass", "Fail", "Unknown"},
         nlohmann::json::array(
             {UnknownAtOptimal("1", ""), UnknownAtOptimal("2", ""), UnknownAtOptimal("3", "512")}),
         "3d-game: meets the minimum, not the recommended level; optimal unknown (2 values not "
         "detected)"},
        // One value missing reads in the singular.
        {{"Pass", "Pass", "Unknown"},
         nlohmann::json::array({UnknownAtOptimal("1", "")}),
         "3d-game: meets the minimum and the recommended level; optimal unknown (1 value not "
         "detected)"},
        // Unknown for another reason than a missing value names no count.
        {{"Pass", "Pass", "Unknown"},
         none,
         "3d-game: meets the minimum and the recommended level; optimal unknown"},
        {{"Pass", "Pass", "Pass"}, none, "3d-game: meets every level"},
        {{"Fail", "Fail", "Fail"},
         none,
         "3d-game: does not meet the minimum, the recommended level or the optimal level"},
        // A level without a result is not part of the test.
        {{"Pass", "Fail", ""}, none, "3d-game: meets the minimum, not the recommended level"},
        {{"", "", ""}, none, "3d-game: no level was judged"},
    };
    for (const Case& c : cases) {
        const auto run = RunProgram({KVO_TOOL, "show"}, AnswerLine(TestAnswer(c.results, c.items)));
        EXPECT_EQ(run.status, 0) << run.err;
        // The description and tables that follow are left out of the comparison; the first test of
        // the file pins them.
        EXPECT_EQ(FirstLine(run.out), c.verdict);
    }
}

// The name of a value decides how its raw text is shown, and an empty text reads "not detected"
// whatever unit the name would have.
TEST(KvoShowTest, ValuesCarryTheirUnits) {
    struct Case {
        const char* name;
        const char* value;
        const char* shown;
    };
    // Disk sizes arrive in MB and are divided by 1024: 79389 / 1024 = 77.53, shown as 77.5 GB,
    // while 262144 / 1024 is exactly 256. Memory stays in MB even when large.
    const Case cases[] = {
        {"ram.size", "24102", "24102 MB"},                   // memory in MB
        {"cpu.speed", "2596", "2596 MHz"},                   // speeds in MHz
        {"harddrive.free", "79389", "77.5 GB"},              // disk space in GB
        {"harddrive.size", "262144", "256 GB"},              // no ".0" on whole numbers
        {"graphics.resolution", "1920x1080", "1920x1080"},   // already WxH
        {"os.64bit", "true", "yes"},                         // facts read yes/no
        {"chassis.laptop", "false", "no"},                   //
        {"networkdevice.mac", "f4696c", "f4696c (hashed)"},  // identifiers sent hashed
        {"cpu.count", "15", "15"},                           // counts have no unit
        {"ram.size", "", "not detected"},                    // nothing found
    };
    for (const Case& c : cases) {
        const nlohmann::json system = {
            {"group",
             {{{"id", "1"}, {"name", c.name}, {"index", "0"}, {"score", ""}, {"value", c.value}}}}};
        const auto run = RunProgram({KVO_TOOL, "show"}, AnswerLine(system));
        EXPECT_EQ(run.status, 0) << run.err;
        // The pattern spans the end of the index column, the shown value and the line break. The
        // break makes a surplus unit fail, and it can follow directly because the score is empty
        // and rows have no trailing spaces.
        EXPECT_NE(run.out.find(std::string("  0  ") + c.shown + "\n"), std::string::npos)
            << c.name << ": " << run.out;
    }
}

// --json: strict JSON that jq reads back, one object per call; the control's single-quoted
// documents converted, an XML answer as its JSON shape, a plain text as a text.
TEST(KvoShowTest, JsonAnswersReadBackByJq) {
    // Declared first so that the directory outlives the runs below, which all read the same
    // answers file.
    kvo::testing::TempDir dir;
    const std::string answers =
        AnswerLine(TestAnswer({"Pass", "Fail", "Unknown"},
                              nlohmann::json::array({UnknownAtOptimal("1", "it's")}))) +
        R"({"hr":0,"result":"<?xml version=\"1.0\"?><groups><group id=\"71060\">Debian</group>)"
        R"(<group id=\"71063\"/></groups>"})"
        "\n"
        R"({"hr":-2147352562,"result":"plain"})"
        "\n";
    kvo::testing::WriteFileText(dir.path() / "answers", answers);
    struct Case {
        const char* filter;
        const char* out;
    };
    // A filter runs once per answer, so the first one expects three lines of output. The others
    // pick answers with select, testing the type before has(), since jq reports an error for has()
    // on a string. In the XML answer, text is found under "#text", an attribute under "@id", and
    // repeated elements form an array.
    const Case cases[] = {
        {"\"\\(.hr) \\(.result | type)\"", "0 object\n0 object\n-2147352562 string\n"},
        {"select(.result | type == \"object\" and has(\"tests\")) | "
         ".result.tests[0].test.summary.rec.result",
         "Fail\n"},
        {"select(.result | type == \"object\" and has(\"tests\")) | "
         ".result.tests[0].test.system.items[0].value",
         "it's\n"},
        {"select(.result | type == \"object\" and has(\"groups\")) | "
         ".result.groups.group[0][\"#text\"], .result.groups.group[1][\"@id\"]",
         "Debian\n71063\n"},
        // A failed call names its HRESULT.
        {"select(.hr != 0) | \"\\(.hr) \\(.error) \\(.result)\"",
         "-2147352562 DISP_E_BADPARAMCOUNT 0x8002000E plain\n"},
        {"select(.hr == 0) | has(\"error\")", "false\nfalse\n"},
    };
    for (const Case& c : cases) {
        // The filter stands in single quotes for the shell, so it must not contain an apostrophe
        // itself. With -r jq prints texts without their quotes.
        const std::string line = std::string(KVO_TOOL) + " show --json " +
                                 (dir.path() / "answers").string() + " | jq -r '" + c.filter + "'";
        const auto run = RunProgram({"/bin/sh", "-c", line});
        // The status of a pipeline is that of its last command, so this is jq's: 0 means that it
        // could read the JSON. The status of kvo show, whose input includes a failed call, is not
        // seen here.
        EXPECT_EQ(run.status, 0) << c.filter << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.filter;
    }
}

}  // namespace
