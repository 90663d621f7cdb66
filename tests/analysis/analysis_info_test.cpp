#include "analysis/analysis_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error.h"
#include "session/configuration.h"
#include "sysinfo/snapshot_fixture.h"
#include "sysinfo/system_info.h"

namespace kvo {
namespace {

using testing::LogLines;
using testing::RecordLine;
using testing::StartingWith;

// Documents need this declaration: without it both ReadXML and AddRequestedItems read nothing, as
// two tests below show.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Summary levels out of order, an item with a full and an empty level, a stray element between
// the items and an item without requirement.
const std::string kResults =
    kDecl +
    "<tests><test id='T1'><description>Game</description><summary>"
    "<opt><score>3</score><result>Fail</result></opt>"
    "<min><score>1</score><result>Pass</result></min>"
    "<rec><score>2</score><result>Pass</result></rec></summary><system>"
    "<item id='71063' name='ram.size'><value>8192</value><requirement>"
    "<min><description>1 GB</description><score>5</score><result>Pass</result></min><rec/>"
    "</requirement></item><junk/>"
    "<item id='71066' name='sound.name'><value> HDA </value></item></system></test>"
    "<test id='T2'><description>ignored</description></test></tests>";

// AnalysisInfo is one instance for the whole process, so it is reset on both sides of each test.
// The base class is set up first and torn down last, which keeps the snapshot in place for as long
// as the results are in use.
class AnalysisInfoTest : public testing::SnapshotTest {
  protected:
    void SetUp() override {
        SnapshotTest::SetUp();
        AnalysisInfo::ResetForTesting();
    }
    void TearDown() override {
        AnalysisInfo::ResetForTesting();
        SnapshotTest::TearDown();
    }
    AnalysisInfo& results() { return AnalysisInfo::Instance(); }
};

TEST_F(AnalysisInfoTest, ReadsTheFirstTestWithItsSummaryAndItems) {
    LogLines log;
    results().ReadXML(kResults);

    EXPECT_EQ(results().id(), "T1");
    EXPECT_EQ(results().description(), "Game");
    // Scores are strings, so this joins them to "123" and does not add them up. The document gives
    // the levels in the order opt, min, rec; the joined text shows that each went to its own level
    // by element name, not by position.
    EXPECT_EQ(results().minScore() + results().recScore() + results().optScore(), "123");
    EXPECT_EQ(results().minResult() + results().recResult() + results().optResult(),
              "PassPassFail");
    // Two items from T1: the junk element between them is passed over without ending the list, and
    // T2 adds nothing.
    ASSERT_EQ(results().items().size(), 2u);
    const TestItem& ram = results().items()[0];
    EXPECT_EQ(ram.id + "|" + ram.name + "|" + ram.value, "71063|ram.size|8192");
    ASSERT_TRUE(ram.min.has_value());
    EXPECT_EQ(ram.min->description + "|" + ram.min->score + "|" + ram.min->result, "1 GB|5|Pass");
    ASSERT_TRUE(ram.rec.has_value());  // an empty level is still a level
    EXPECT_EQ(ram.rec->description + ram.rec->score + ram.rec->result, "");
    EXPECT_FALSE(ram.opt.has_value());
    const TestItem& sound = results().items()[1];
    EXPECT_EQ(sound.value, " HDA ");  // white space kept
    EXPECT_FALSE(sound.min || sound.rec || sound.opt);
    EXPECT_EQ(StartingWith(log, "TRACE", "Got records: "),
              (std::vector<std::string>{"Got records: 2"}));
}

TEST_F(AnalysisInfoTest, EachDocumentReplacesWhatTheStoreHeld) {
    LogLines log;
    results().ReadXML(kResults);
    // Puts a further item into the store, so that the next ReadXML has both its own earlier items
    // and a requested one to clear away.
    results().AddRequestedItems(kDecl + "<tests><test id='T1'><item id='os.name'/></test></tests>");
    results().ReadXML(kResults);
    EXPECT_EQ(results().items().size(), 2u);  // neither doubled nor the requested item kept

    // a later test without description, items or some summary levels keeps none of the earlier
    results().ReadXML(kDecl + "<tests><test><summary><rec><score>7</score></rec></summary>" +
                      "</test></tests>");
    EXPECT_EQ(results().id(), "");
    EXPECT_EQ(results().description(), "");
    EXPECT_EQ(results().recScore(), "7");
    EXPECT_EQ(results().recResult() + results().minScore() + results().optResult(), "");
    EXPECT_TRUE(results().items().empty());
    // One line for each of the three ReadXML calls; AddRequestedItems in between writes none with
    // this beginning.
    EXPECT_EQ(StartingWith(log, "TRACE", "Got records: "),
              (std::vector<std::string>{"Got records: 2", "Got records: 2", "Got records: 0"}));
}

TEST_F(AnalysisInfoTest, SummaryAnalysisIsReadAndWrittenWhereGiven) {
    // WriteSessionXML throws without this setting.
    Configuration::Instance().Set("session_id", "S");
    results().ReadXML(kDecl +
                      "<tests><test id='x'><summary><min><score>0</score><result>Unknown"
                      "</result><analysis>no requirements for test x</analysis></min>"
                      "</summary></test></tests>");
    EXPECT_EQ(results().minAnalysis(), "no requirements for test x");
    EXPECT_EQ(results().recAnalysis(), "");
    // In the summary, analysis is written just for the level that has one: min carries it, and rec
    // goes from its result straight to its end. The session XML below keeps the same rule. Levels
    // of an item differ, as they are written with an analysis even when it is empty.
    EXPECT_NE(results().WriteJSON().find("'min':\r\n{'score':'0',\r\n'result':'Unknown',\r\n"
                                         "'analysis':'no requirements for test x'},\r\n'rec':"),
              std::string::npos)
        << results().WriteJSON();
    EXPECT_NE(results().WriteSessionXML().find(
                  "<min><score>0</score><result>Unknown</result><analysis>no requirements for "
                  "test x</analysis></min><rec><score></score><result></result></rec>"),
              std::string::npos)
        << results().WriteSessionXML();
}

TEST_F(AnalysisInfoTest, DocumentsWithoutTestsOrTestAddNothing) {
    const std::string documents[] = {
        "<tests><test id='x'><system><item id='1'/></system></test></tests>",  // no declaration
        kDecl + "<other><test id='x'/></other>",                               // no tests
        kDecl + "<tests><item id='1'/></tests>",                               // no test
        "not xml at all <",
    };
    // The store is not reset between the documents, so one check after the loop covers all four: a
    // test or item taken from any but a later replaced one would show there.
    for (const std::string& document : documents) {
        results().ReadXML(document);
    }
    EXPECT_TRUE(results().items().empty());
    EXPECT_EQ(results().id(), "");
}

TEST_F(AnalysisInfoTest, ProcessorSpeedShowsTheOverclockedSpeed) {
    struct Case {
        const char* overclocked;  // snapshot value of 71208, empty for none
        const char* item_id;
        const char* expected;
    };
    const Case cases[] = {
        {"3.8 GHz", "71062", "3.2 GHz Performance Rated at 3.8 GHz"},  // rated speed appended
        {"", "71062", "3.2 GHz"},                                      // nothing to append
        {"3.8 GHz", "71208", "3.2 GHz"},  // the overclocked item itself is read plainly
    };
    for (const Case& c : cases) {
        // Both stores start empty for each case; otherwise the 3.8 GHz of the first case would
        // still be in the snapshot for the second, which expects nothing to be appended.
        SystemInfo::ResetForTesting();
        AnalysisInfo::ResetForTesting();
        if (*c.overclocked != '\0') {
            snapshot().Read(RecordLine("71208", "cpu", "overclockedspeed", "0", c.overclocked));
        }
        results().ReadXML(kDecl + "<tests><test><system><item id='" + c.item_id +
                          "'><value>3.2 GHz</value></item></system></test></tests>");
        ASSERT_EQ(results().items().size(), 1u);
        EXPECT_EQ(results().items()[0].value, c.expected) << c.item_id;
    }
}

TEST_F(AnalysisInfoTest, RequestedItemsAreAddedOrGetInformationalLevels) {
    snapshot().Read(RecordLine("71060", "os", "name", "0", "Debian"));
    results().ReadXML(kResults);
    // The request names items by number or by dotted name, in any case of letters: 'OS.Name' finds
    // os.name. The 71060 inside the element 'other' is ignored, so os.name is added once, through
    // its name. Two held items and two new ones, os.name and video.nosuch, make four.
    results().AddRequestedItems(kDecl +
                                "<tests><test id='T1'><item id='71063'/><other id='71060'/>"
                                "<item id='sound.name'/><item id='OS.Name'/>"
                                "<item id='video.nosuch'/></test></tests>");

    ASSERT_EQ(results().items().size(), 4u);
    const TestItem& ram = results().items()[0];  // held: only the missing opt level is added
    // Levels that are already there stay as they are, even the empty rec; "Info" goes just to a
    // level that was missing.
    EXPECT_EQ(ram.min->result, "Pass");
    EXPECT_EQ(ram.rec->result, "");
    EXPECT_EQ(ram.opt->result, "Info");
    const TestItem& sound = results().items()[1];  // held by dotted name: three levels added
    EXPECT_EQ(sound.min->result + sound.rec->result + sound.opt->result, "InfoInfoInfo");
    EXPECT_EQ(sound.value, " HDA ");

    struct Added {
        const char* id;
        const char* name;
        const char* value;
    };
    const Added added[] = {
        {"71060", "os.name", "Debian"},  // found in the snapshot
        {"", "video.nosuch", ""},        // unknown value: empty id and value
    };
    // The two added items follow the two held ones, so added[0] belongs to items()[2] and added[1]
    // to items()[3].
    for (std::size_t i = 0; i < 2; ++i) {
        const TestItem& item = results().items()[2 + i];
        EXPECT_EQ(item.id, added[i].id);
        EXPECT_EQ(item.name, added[i].name);
        EXPECT_EQ(item.value, added[i].value);
        // Has to be an ASSERT: the lines below dereference the three levels, which is undefined
        // for an empty optional.
        ASSERT_TRUE(item.min && item.rec && item.opt);
        EXPECT_EQ(item.min->result + item.rec->result + item.opt->result, "InfoInfoInfo");
        EXPECT_EQ(item.min->description + item.min->score + item.min->analysis, "");
    }

    results().AddRequestedItems("<tests><test><item id='71061'/></test></tests>");
    EXPECT_EQ(results().items().size(), 4u);  // no declaration: nothing is read
}

TEST_F(AnalysisInfoTest, RequestedValuesWithoutAnIdStayApart) {
    results().AddRequestedItems(kDecl +
                                "<tests><test><item id='foo.bar'/><item id='baz.qux'/><item/>"
                                "<item id='foo.bar'/></test></tests>");
    std::vector<std::string> names;
    for (const TestItem& item : results().items()) {
        EXPECT_EQ(item.id, "") << item.name;
        names.push_back(item.name);
    }
    // Each unknown value once, the item without an id as the empty name; a repeat is one item.
    EXPECT_EQ(names, (std::vector<std::string>{"foo.bar", "baz.qux", "."}));
}

TEST_F(AnalysisInfoTest, EmptyStoreWritesTheBareFrame) {
    // All three summary levels are written even when nothing was read, whereas the item list is
    // left empty.
    EXPECT_EQ(results().WriteJSON(),
              "{'tests':[\r\n{'test':\r\n{'id':'',\r\n'description':'',\r\n'summary':\r\n"
              "{'min':\r\n{'score':'',\r\n'result':''},\r\n'rec':\r\n{'score':'',\r\n"
              "'result':''},\r\n'opt':\r\n{'score':'',\r\n'result':''}\r\n},'system':\r\n"
              "{'items':[\r\n]}}}]}");
}

// Two items: the first with only a rec level and the overclocked-speed id, the second with min
// and opt; texts with apostrophes, a trailing backslash and a less-than sign.
const std::string kTwoItems =
    kDecl +
    "<tests><test id='T'><description>It's C:\\</description><summary><min><score>1</score>"
    "<result>Pass</result></min></summary><system>"
    "<item id='71208' name=\"cpu's\"><value>4 GHz</value><requirement><rec>"
    "<description>Two's</description><score>9</score><result>Fail</result></rec>"
    "</requirement></item>"
    "<item id='71063' name='ram.size'><value>8</value><requirement><min><description>a"
    "</description><score>1</score><result>Pass</result></min><opt><description>b &lt; c"
    "</description><score>2</score><result>Fail</result></opt></requirement></item>"
    "</system></test></tests>";

TEST_F(AnalysisInfoTest, JsonDocumentBytes) {
    // Strings are in single quotes, so an apostrophe becomes \' and a backslash is doubled, while
    // the less-than sign, decoded on reading, goes out plain. The item read as 71208 is written as
    // 71062. Levels an item lacks are left out: the first has just rec, the second min and opt.
    results().ReadXML(kTwoItems);
    EXPECT_EQ(results().WriteJSON(),
              "{'tests':[\r\n{'test':\r\n{'id':'T',\r\n'description':'It\\'s C:\\\\',\r\n"
              "'summary':\r\n{'min':\r\n{'score':'1',\r\n'result':'Pass'},\r\n'rec':\r\n"
              "{'score':'',\r\n'result':''},\r\n'opt':\r\n{'score':'',\r\n'result':''}\r\n},"
              "'system':\r\n{'items':[\r\n"
              "{'id':'71062',\r\n'name':'cpu\\'s',\r\n'value':'4 GHz',\r\n'requirement':{\r\n"
              "'rec':{'description':'Two\\'s',\r\n'score':'9',\r\n'result':'Fail',\r\n"
              "'analysis':''\r\n}}}"
              ",{'id':'71063',\r\n'name':'ram.size',\r\n'value':'8',\r\n'requirement':{\r\n"
              "'min':{'description':'a',\r\n'score':'1',\r\n'result':'Pass',\r\n"
              "'analysis':''\r\n},'opt':{'description':'b < c',\r\n'score':'2',\r\n"
              "'result':'Fail',\r\n'analysis':''\r\n}}}"
              "]}}}]}");
}

TEST_F(AnalysisInfoTest, SessionDocumentBytes) {
    // The ampersand shows that the setting is escaped: S&1 is written as S&amp;1.
    Configuration::Instance().Set("session_id", "S&1");
    results().ReadXML(kTwoItems);
    // Differs from the JSON for the same input: the item keeps its id 71208, and the description
    // of the test is not written. An apostrophe is escaped inside the single-quoted name attribute
    // but stays plain in element text, as in "Two's", where the less-than sign is escaped again.
    EXPECT_EQ(results().WriteSessionXML(),
              kDecl +
                  "<tests><session_id>S&amp;1</session_id><test id=\"T\"><summary><min><score>1"
                  "</score><result>Pass</result></min><rec><score></score><result></result>"
                  "</rec><opt><score></score><result></result></opt></summary><system>"
                  "<item id='71208' name='cpu&apos;s'><value>4 GHz</value><requirement><rec>"
                  "<description>Two's</description><score>9</score><result>Fail</result>"
                  "<analysis></analysis></rec></requirement></item>"
                  "<item id='71063' name='ram.size'><value>8</value><requirement><min>"
                  "<description>a</description><score>1</score><result>Pass</result>"
                  "<analysis></analysis></min><opt><description>b &lt; c</description>"
                  "<score>2</score><result>Fail</result><analysis></analysis></opt>"
                  "</requirement></item></system></test></tests>");
}

TEST_F(AnalysisInfoTest, SessionDocumentNeedsTheSessionId) {
    // A try block and not EXPECT_THROW, because the message is checked as well. The test holds
    // just while session_id is unset, and two tests above set it, so that setting must not outlive
    // the test that made it.
    try {
        results().WriteSessionXML();
        FAIL() << "written without session_id";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Configuration setting not found.");
    }
}

}  // namespace
}  // namespace kvo
