#include "sysinfo/system_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error.h"
#include "session/configuration.h"
#include "sysinfo/snapshot_fixture.h"
#include "sysinfo/value_id.h"
#include "xml_parser.h"

namespace kvo {
namespace {

using testing::LogLines;
using testing::RecordLine;
using testing::StartingWith;
using SystemInfoTest = testing::SnapshotTest;

// Opens the session document and the detected-system document with no line break after it;
// WriteXML answers the bare groups element without it.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

TEST_F(SystemInfoTest, LfAndCrLfLineEndsGiveTheSameRecords) {
    const std::string crlf = RecordLine("71060", "os", "name", "0", "Linux") +
                             RecordLine("71061", "cpu", "name", "0", "Ryzen");
    std::string lf = crlf;
    // Removing only the CR leaves every field and the closing LF in place, so the line ends are
    // the sole difference between the two texts.
    std::erase(lf, '\r');

    // Opened before the first read and kept across the reset, so the lists below hold one line for
    // each of the two reads.
    LogLines log;
    snapshot().Read(crlf);
    const std::string from_crlf = snapshot().WriteJSON();
    // The second read starts from a fresh snapshot, so equal JSON cannot come from records the
    // first read left behind.
    SystemInfo::ResetForTesting();
    snapshot().Read(lf);

    EXPECT_EQ(snapshot().WriteJSON(), from_crlf);
    EXPECT_EQ(snapshot().Count(), 2u);
    // Two CR LF lines are five pieces, two LF lines three; both reads hold two records.
    EXPECT_EQ(StartingWith(log, "TRACE", "Got records:  "),
              (std::vector<std::string>{"Got records:  5", "Got records:  3"}));
    // Pieces and records are counted apart. Splitting at each CR and each LF turns "a CR LF b CR
    // LF" into a, empty, b, empty, empty, which is five, while only the two pieces with text
    // become records.
    EXPECT_EQ(StartingWith(log, "TRACE", "Read: "),
              (std::vector<std::string>{"Read: 2", "Read: 2"}));
}

TEST_F(SystemInfoTest, AppendRecordsReadsWithoutPostingScores) {
    testing::ScoringServer server;
    // The prepared score is for the very record read below, so a post would show twice: as a score
    // of 9 on the record and as an entry in the server's requests.
    server.SetResult("<system><group id='71060' index='0'><score>9</score></group></system>");
    // Replaces the refusing port that SetUp configured; a post has to be able to arrive for the
    // empty request list to prove anything.
    Configuration::Instance().Set("ws_host", server.Host());

    // One CR LF line is three pieces.
    EXPECT_EQ(snapshot().AppendRecords(RecordLine("71060", "os", "name", "0", "Linux")), 3u);

    EXPECT_EQ(snapshot().Count(), 1u);
    EXPECT_EQ(snapshot().Find("71060", 0).score, "");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SystemInfoTest, EachReadReplacesTheRecordsOfTheReadBefore) {
    LogLines log;
    snapshot().Read(RecordLine("71060", "os", "name", "0", "first") +
                    RecordLine("71061", "cpu", "name", "0", "gone"));
    // The second text leaves out 71061 and repeats 71060, so the count of 2 below comes from the
    // repeated record and not from one kept from the first read.
    snapshot().Read(RecordLine("71060", "os", "name", "0", "second") +
                    RecordLine("71060", "os", "name", "0", "shadowed"));

    // Within one read the first record of an (id, index) still answers lookups.
    EXPECT_EQ(snapshot().Count(), 2u);
    EXPECT_EQ(snapshot().GetValue(ValueID("os.name")), "second");
    EXPECT_FALSE(snapshot().Exists("71061", 0));
    // Both records of the repeated id are written, in reading order: a duplicate is hidden from
    // lookups but not dropped from the documents.
    EXPECT_EQ(snapshot().WriteXML(),
              "<groups><group id='71060'><index>0</index><score></score><value>second</value>"
              "</group><group id='71060'><index>0</index><score></score><value>shadowed</value>"
              "</group></groups>");
    snapshot().Read("");  // a read of nothing leaves nothing
    EXPECT_TRUE(snapshot().IsEmpty());
    EXPECT_EQ(StartingWith(log, "TRACE", "Read: "),
              (std::vector<std::string>{"Read: 2", "Read: 2", "Read: 0"}));
}

TEST_F(SystemInfoTest, LookupsMatchIdTextAndIndexExactly) {
    // The two records differ in what they probe: one sits at index 1 only, the other has an index
    // text that is not a clean number.
    snapshot().Read(RecordLine("71223", "video", "pnpvendorid", "1", "v1") +
                    RecordLine("71060", "os", "name", " 0x", "os"));
    struct Case {
        const char* id;
        std::int32_t index;
        bool exists;
    };
    const Case cases[] = {
        {"71223", 1, true},    // the record as read
        {"71223", 0, false},   // same id, other instance
        {"071223", 1, false},  // ids are text: a leading zero is another id
        {"71060", 0, true},    // index read with atol from " 0x"
        {"", 0, false},        // an unknown value's empty id finds nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snapshot().Exists(c.id, c.index), c.exists) << c.id << "/" << c.index;
    }
    // Only the first instance is readable by GetValue.
    EXPECT_EQ(snapshot().GetValue(ValueID("video.pnpvendorid")), "");
    // A ValueID made from the bare id works like one made from the name, and the index text " 0x"
    // counts as 0, the instance GetValue reads.
    EXPECT_EQ(snapshot().GetValue(ValueID("71060")), "os");
}

TEST_F(SystemInfoTest, ARecordWithAnEmptyIdAnswersNoUnknownName) {
    snapshot().Read(RecordLine("", "stray", "value", "0", "stray text") +
                    RecordLine("71060", "os", "name", "0", "Debian"));
    EXPECT_EQ(snapshot().GetValue(ValueID("nosuch.value")), "");
    EXPECT_EQ(snapshot().GetValue(ValueID("")), "");
    EXPECT_EQ(snapshot().GetValue(ValueID("os.name")), "Debian");
}

TEST_F(SystemInfoTest, FindOfAMissingRecordLogsAndRaises) {
    LogLines log;
    try {
        snapshot().Find("71060", 0);
        // FAIL returns from the test, so the log check below runs only after Find has thrown.
        FAIL() << "Find returned for a missing record";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Value doesn't exist.");
    }
    // The log line names the id that was looked up and has no full stop, while the exception
    // carries the fixed text alone.
    EXPECT_EQ(StartingWith(log, "ERR", "Value doesn't exist"),
              (std::vector<std::string>{"Value doesn't exist: 71060"}));
}

TEST_F(SystemInfoTest, EmptySnapshotDocuments) {
    Configuration::Instance().Set("session_id", "S");
    Configuration::Instance().Set("computer_id", "C");
    EXPECT_EQ(snapshot().WriteXML(), "<groups></groups>");
    EXPECT_EQ(snapshot().WriteJSON(), "{'group':[]}");
    EXPECT_EQ(snapshot().WriteSessionXML(),
              kDecl +
                  "<system><session id=\"S\"></session><profile id=\"C\"></profile>"
                  "<groups></groups></system>");
    // The hardware, version and driver entries are constants that appear even with nothing read;
    // only the OS element varies with the records. The blanks inside "</BoardMfg >" and
    // "</DetectedSystemInfo >" are part of the expected bytes.
    EXPECT_EQ(snapshot().WriteDetectedSystemInfo(),
              kDecl +
                  "<DetectedSystemInfo><CPUID>0006F7</CPUID><CPUPlatformID>1</CPUPlatformID>"
                  "<CPUMicrocodeRevision>1A</CPUMicrocodeRevision>"
                  "<VideoDeviceRevision>1</VideoDeviceRevision><PCHModel>234</PCHModel>"
                  "<PCHRevision>2</PCHRevision><BoardMfg>Intel</BoardMfg ><BoardName>DG33TL"
                  "</BoardName><SysBIOSMfg>Intel</SysBIOSMfg><SysBIOS>DPP3510J.86A.0293.2007."
                  "1002.1519</SysBIOS><VBIOS>432</VBIOS><OS MajorVersion='123' "
                  "MinorVersion='123' BuildNumber='123' ServicePackMajor='0' "
                  "ServicePackMinor='0' SuiteMask='0' ProductType='0' Is64Bit='false' ></OS>"
                  "<MEFirmware></MEFirmware><Drivers><Driver Type='Video'>5.6.4.3984</Driver>"
                  "<Driver Type='INF'>3.4.5.2000</Driver></Drivers></DetectedSystemInfo >");
}

TEST_F(SystemInfoTest, DocumentsListEveryRecordWithCidOnlyWhenSet) {
    Configuration::Instance().Set("session_id", "S");
    Configuration::Instance().Set("computer_id", "C");
    snapshot().Read(RecordLine("71264", "os", "64bit", "0", "v", "", "s1") +
                    RecordLine("71223", "video", "pnpvendorid", "-2", "10de"));
    // Find hands back a reference to the stored record, so this assignment reaches the documents
    // written below. RecordLine has no parameter for a cid.
    snapshot().Find("71264", 0).cid = "c9";

    const std::string groups =
        "<groups><group id='71264'><index>0</index><score>s1</score><cid>c9</cid>"
        "<value>v</value></group><group id='71223'><index>-2</index><score></score>"
        "<value>10de</value></group></groups>";
    EXPECT_EQ(snapshot().WriteXML(), groups);
    EXPECT_EQ(snapshot().WriteSessionXML(),
              kDecl + "<system><session id=\"S\"></session><profile id=\"C\"></profile>" + groups +
                  "</system>");
    // JSON lists cid for both records, empty when unset, whereas the XML leaves the element out.
    // The name is not taken from a ValueID here but must still come out as group, dot and name,
    // and the negative index passes through unchanged.
    EXPECT_EQ(snapshot().WriteJSON(),
              "{'group':[{'id':'71264','name':'os.64bit','index':'0','score':'s1','cid':'c9',"
              "'value':'v'},{'id':'71223','name':'video.pnpvendorid','index':'-2','score':'',"
              "'cid':'','value':'10de'}]}");
}

TEST_F(SystemInfoTest, DetectedSystemInfoTakesOsValuesAtIndexZero) {
    struct Case {
        std::string text;
        const char* os_element;  // from Is64Bit to the end of the OS element
    };
    const Case cases[] = {
        // no os.64bit: the fixed attribute keeps its trailing blank
        {RecordLine("71060", "os", "name", "0", "Debian"), "Is64Bit='false' >Debian</OS>"},
        // os.64bit at 0: its value, then the bracket directly
        {RecordLine("71264", "os", "64bit", "0", "true"), "Is64Bit='true'></OS>"},
        // os.64bit at index 1 only is not used
        {RecordLine("71264", "os", "64bit", "1", "true"), "Is64Bit='false' ></OS>"},
        // repeated reads: the first records win
        {RecordLine("71264", "os", "64bit", "0", "a") +
             RecordLine("71060", "os", "name", "0", "x") +
             RecordLine("71264", "os", "64bit", "0", "b") +
             RecordLine("71060", "os", "name", "0", "y"),
         "Is64Bit='a'>x</OS>"},
    };
    for (const Case& c : cases) {
        // Each case needs its own snapshot; the configuration is left alone, as this document is
        // written without session_id or computer_id.
        SystemInfo::ResetForTesting();
        snapshot().Read(c.text);
        const std::string& document = snapshot().WriteDetectedSystemInfo();
        // Closing the searched text with the next element pins the whole end of the OS element.
        // The last case looks for "ProductType='0' Is64Bit='a'>x</OS><MEFirmware>", so a second
        // value slipped in after x would not match.
        const std::string tail = std::string(c.os_element) + "<MEFirmware>";
        EXPECT_NE(document.find("ProductType='0' " + tail), std::string::npos) << document;
    }
}

TEST_F(SystemInfoTest, RecordTextsAreEscapedForTheirDocument) {
    Configuration::Instance().Set("session_id", "S&1");
    Configuration::Instance().Set("computer_id", "\"C\"");
    // The first record carries characters special to XML, with an apostrophe in its score; the
    // second ends in a backslash, which would swallow the closing quote of a JSON text if left
    // single.
    snapshot().Read(RecordLine("71060", "os", "name", "0", "AT&T <rev 2>", "", "Tom's PC") +
                    RecordLine("71264", "os", "64bit", "0", "it's\\"));

    // Element text needs only &, < and > replaced; apostrophes and backslashes stay as they are.
    EXPECT_EQ(snapshot().WriteXML(),
              "<groups><group id='71060'><index>0</index><score>Tom's PC</score>"
              "<value>AT&amp;T &lt;rev 2&gt;</value></group><group id='71264'><index>0</index>"
              "<score></score><value>it's\\</value></group></groups>");
    EXPECT_EQ(snapshot().WriteJSON(),
              "{'group':[{'id':'71060','name':'os.name','index':'0','score':'Tom\\'s PC',"
              "'cid':'','value':'AT&T <rev 2>'},{'id':'71264','name':'os.64bit','index':'0',"
              "'score':'','cid':'','value':'it\\'s\\\\'}]}");
    // Is64Bit is an attribute in single quotes, so its apostrophe must become &apos; here,
    // although the same text keeps it as element content in WriteXML.
    EXPECT_NE(snapshot().WriteDetectedSystemInfo().find(
                  "Is64Bit='it&apos;s\\'>AT&amp;T &lt;rev 2&gt;</OS>"),
              std::string::npos);

    // The session document reads back to the original texts.
    XMLParser parser(snapshot().WriteSessionXML());
    ASSERT_TRUE(parser.FindElement("system"));
    // The searches move the parser's place, so the test returns to this bookmark before looking
    // for each sibling of session.
    parser.SetBookmark("system");
    ASSERT_TRUE(parser.FindElement("session"));
    EXPECT_EQ(parser.GetAttribute("id"), "S&1");
    parser.GoToBookmark("system");
    ASSERT_TRUE(parser.FindElement("profile"));
    EXPECT_EQ(parser.GetAttribute("id"), "\"C\"");
    parser.GoToBookmark("system");
    // The chain steps down one level at a time and stops at the first miss, ending at the value of
    // the first record.
    ASSERT_TRUE(parser.FindElement("groups") && parser.FindElement("group") &&
                parser.FindElement("value"));
    EXPECT_EQ(parser.GetText(), "AT&T <rev 2>");
}

TEST_F(SystemInfoTest, SessionDocumentNeedsBothSettings) {
    // Only computer_id is left unset, so the error must come from that setting; a missing one is
    // raised and not written as an empty id.
    Configuration::Instance().Set("session_id", "S");
    try {
        snapshot().WriteSessionXML();
        FAIL() << "written without computer_id";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Configuration setting not found.");
    }
}

}  // namespace
}  // namespace kvo
