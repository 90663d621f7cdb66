/*
 * Exercises the scoring round trip: a request is built from the snapshot's records, escaped,
 * posted, and the answer's scores are written back into those records. The first tests call
 * BuildRequest, EscapeForTransport and ApplyResponse directly, while the later ones let
 * snapshot().Read drive the whole exchange. Read posts to the host in the ws_host setting, so a
 * test that wants an answer starts its server, sets ws_host and gives the result before it reads.
 */
#include "sysinfo/score_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/configuration.h"
#include "sysinfo/scoring_server.h"
#include "sysinfo/snapshot_fixture.h"
#include "sysinfo/system_info.h"

namespace kvo {
namespace {

using testing::LogLines;
using testing::RecordLine;
using testing::ScoringServer;
using testing::StartingWith;
using ScoreExchangeTest = testing::SnapshotTest;

// Builds one expected group element. The texts go in as given, so a caller expecting escaped
// output must pass it already escaped, as "a&amp;b" below. Vendor and device are "0" where the
// snapshot has no such records.
std::string Group(const std::string& id, int index, const std::string& vendor,
                  const std::string& device, const std::string& value) {
    return "<group id=\"" + id + "\" index=\"" + std::to_string(index) + "\"><vendor_id>" + vendor +
           "</vendor_id><device_id>" + device + "</device_id><value>" + value + "</value></group>";
}

// Two video adapters, one processor and one operating system.
std::string TwoAdapters() {
    // After the index come the value and then the detail. Only index 0 has vendor and device
    // records, so the chipset at index 1 is expected with "0" for both. The 71064 record is there
    // to show that it gets no group of its own.
    return RecordLine("71105", "video", "chipset", "0", "chip0", "GF100") +
           RecordLine("71223", "video", "pnpvendorid", "0", "10de") +
           RecordLine("71224", "video", "pnpdeviceid", "0", "06c0") +
           RecordLine("71061", "cpu", "name", "0", "cpu value", "Ryzen 7") +
           RecordLine("71060", "os", "name", "0", "Debian", "os detail") +
           RecordLine("71105", "video", "chipset", "1", "chip1", "IGP") +
           RecordLine("71064", "video", "name", "1", "Intel HD");
}

// Within an index the groups come in the fixed order 71105, 71061, 71060, whatever the order of
// the text: the last case reads 71061 first and still expects 71105 ahead of it. The first two
// send their detail and 71060 sends its value. An index without any of the three ends the walk, so
// a record at index 1 alone yields an empty system element.
TEST_F(ScoreExchangeTest, RequestWalksInstancesUntilOneHasNoRatedRecord) {
    struct Case {
        std::string text;
        std::string request;
    };
    const Case cases[] = {
        // chipset detail with its vendor and device, cpu detail, os value; then index 1
        {TwoAdapters(), "<system>" + Group("71105", 0, "10de", "06c0", "GF100") +
                            Group("71061", 0, "0", "0", "Ryzen 7") +
                            Group("71060", 0, "0", "0", "Debian") +
                            Group("71105", 1, "0", "0", "IGP") + "</system>"},
        // nothing rated at index 0: the walk ends before index 1
        {RecordLine("71105", "video", "chipset", "1", "c", "IGP"), "<system></system>"},
        // repeated reads: the first record of an (id, index) is sent, once
        {RecordLine("71060", "os", "name", "0", "first") +
             RecordLine("71060", "os", "name", "0", "second"),
         "<system>" + Group("71060", 0, "0", "0", "first") + "</system>"},
        // record texts are escaped as XML inside the request
        {RecordLine("71061", "cpu", "name", "0", "", "AT&T <i7>") +
             RecordLine("71105", "video", "chipset", "0", "", "x") +
             RecordLine("71223", "video", "pnpvendorid", "0", "a&b"),
         "<system>" + Group("71105", 0, "a&amp;b", "0", "x") +
             Group("71061", 0, "0", "0", "AT&amp;T &lt;i7&gt;") + "</system>"},
    };
    for (const Case& c : cases) {
        SystemInfo::ResetForTesting();
        // Read also attempts an exchange of its own; with no server set up here it fails and
        // leaves the records as they were read, so BuildRequest sees just the case's text.
        snapshot().Read(c.text);
        EXPECT_EQ(ScoreExchange::BuildRequest(snapshot()), c.request) << c.text;
    }
}

TEST_F(ScoreExchangeTest, TransportEscapingMakesEachEntityOnce) {
    // The input already holds an entity, whose ampersand must be escaped like any other: "&amp;"
    // becomes "&amp;amp;". Each character is replaced once, since escaping ampersands after the
    // brackets would turn "&lt;" into "&amp;lt;". One unescaping then gives the request back
    // unchanged.
    EXPECT_EQ(ScoreExchange::EscapeForTransport("<a b=\"1\" c='2'>&amp;</a>"),
              "&lt;a b=&quot;1&quot; c=&apos;2&apos;&gt;&amp;amp;&lt;/a&gt;");
    EXPECT_EQ(ScoreExchange::EscapeForTransport("plain"), "plain");
}

// What one record must hold after a response. Both texts are compared exactly, so an empty string
// demands an empty field. The index is needed because 71105 exists at both 0 and 1.
struct Expected {
    const char* id;
    std::int32_t index;
    const char* score;
    const char* cid;
};

// Groups take effect one after another, and an element that is missing leaves the earlier text: in
// the third case the second group changes the score from 1 to 2 but the id stays "a". In the
// fourth, 71105 at index 1 first gets "old", then 71064 at the same index overwrites it with 70
// and "v1", while 71105 at index 0 is untouched.
TEST_F(ScoreExchangeTest, ResponseIsAppliedInDocumentOrder) {
    struct Case {
        const char* response;
        std::vector<Expected> records;  // score and cid after the response
    };
    const std::vector<Case> cases = {
        // score and id land in the matching record; the unmatched group changes nothing
        {"<system><group id='71061' index='0'><score>88</score><id>c1</id></group>"
         "<group id='99999' index='0'><score>1</score></group></system>",
         {{"71061", 0, "88", "c1"}, {"71060", 0, "s", ""}}},
        // a group without index addresses index 0; empty elements empty the texts
        {"<system><group id='71060'><score></score><id/></group></system>", {{"71060", 0, "", ""}}},
        // the later of two groups for one record wins where it carries an element
        {"<system><group id='71061' index='0'><score>1</score><id>a</id></group>"
         "<group id='71061' index='0'><score>2</score></group></system>",
         {{"71061", 0, "2", "a"}}},
        // the video name's score and cid are copied onto the chipset of its index
        {"<system><group id='71105' index='1'><score>old</score></group>"
         "<group id='71064' index='1'><score>70</score><id>v1</id></group></system>",
         {{"71064", 1, "70", "v1"}, {"71105", 1, "70", "v1"}, {"71105", 0, "s", ""}}},
        // ...also when the response carries neither: the chipset takes the name's own texts
        {"<system><group id='71105' index='1'><score>old</score><id>x</id></group>"
         "<group id='71064' index='1'/></system>",
         {{"71105", 1, "n", ""}}},
        // no system element, or no document at all: nothing changes
        {"<other><group id='71061' index='0'><score>9</score></group></other>",
         {{"71061", 0, "s", ""}}},
        {"<system><group", {{"71061", 0, "s", ""}}},
    };
    for (const Case& c : cases) {
        SystemInfo::ResetForTesting();
        // The last argument is the starting score. The 71064 record starts with "n" and the others
        // with "s", so an expected "s" proves a record was left alone and an "n" on 71105 proves
        // it was copied from 71064.
        snapshot().Read(RecordLine("71061", "cpu", "name", "0", "", "", "s") +
                        RecordLine("71060", "os", "name", "0", "", "", "s") +
                        RecordLine("71105", "video", "chipset", "0", "", "", "s") +
                        RecordLine("71105", "video", "chipset", "1", "", "", "s") +
                        RecordLine("71064", "video", "name", "1", "", "", "n"));
        ScoreExchange::ApplyResponse(snapshot(), c.response);
        for (const Expected& e : c.records) {
            const ValueRecord& r = snapshot().Find(e.id, e.index);
            EXPECT_EQ(r.score, e.score) << c.response << " / " << e.id << "/" << e.index;
            EXPECT_EQ(r.cid, e.cid) << c.response << " / " << e.id << "/" << e.index;
        }
    }
}

// Covers the full path through Read, which has finished the exchange by the time it returns, so
// posts, records and log can be checked straight away.
TEST_F(ScoreExchangeTest, ReadPostsToTheScoringServiceAndAppliesItsAnswer) {
    ScoringServer server;
    Configuration::Instance().Set("ws_host", server.Host());
    server.SetResult(
        "<system><group id=\"71105\" index=\"0\"><score>91</score><id>g0</id></group>"
        "<group id=\"71060\" index=\"0\"><score>AT&amp;T</score></group></system>");

    LogLines log;
    snapshot().Read(TwoAdapters());

    const std::vector<testing::HttpRequest> posts = server.Requests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].target, "/kelvora.ws/KVOWebService.asmx");
    // Rebuilding the request after the answer was applied still gives the posted text, because a
    // group carries no score or cid.
    const std::string request = ScoreExchange::BuildRequest(snapshot());
    // The request travels as text inside the data element, so its markup is escaped once more on
    // top of the escaping of the record texts.
    EXPECT_NE(
        posts[0].body.find("<ScoreSysInfo xmlns=\"http://Kelvora/\"><data>" +
                           ScoreExchange::EscapeForTransport(request) + "</data></ScoreSysInfo>"),
        std::string::npos)
        << posts[0].body;
    EXPECT_EQ(snapshot().Find("71105", 0).score, "91");
    EXPECT_EQ(snapshot().Find("71060", 0).score, "AT&T");
    // The output shows the record's own value, chip0, although the detail was what the request
    // sent for it.
    EXPECT_NE(snapshot().WriteXML().find("<score>91</score><cid>g0</cid><value>chip0</value>"),
              std::string::npos);
    // The log holds the request before transport escaping, and the comparison with a one-element
    // list also proves it was logged once.
    EXPECT_EQ(StartingWith(log, "DUMP", "Post = "),
              (std::vector<std::string>{"Post = " + request}));
    EXPECT_EQ(StartingWith(log, "DUMP",
                           "qqqqqqqqqqqqq = <?xml version=\"1.0\" encoding=\"utf-8\"?>"
                           "<system><group id=\"71105\"")
                  .size(),
              1u);
    EXPECT_EQ(StartingWith(log, "TRACE", "Results of score request: <system><group").size(), 1u);
}

// The two answers differ, so a score of 2 shows that the second exchange was applied. The second
// body must lack the first read's text and the count must stay 1, because a new read replaces the
// earlier records instead of adding to them.
TEST_F(ScoreExchangeTest, ASecondReadIsTheOneScored) {
    ScoringServer server;
    Configuration::Instance().Set("ws_host", server.Host());
    server.SetResult("<system><group id='71060' index='0'><score>1</score></group></system>");
    snapshot().Read(RecordLine("71060", "os", "name", "0", "Debian 11"));
    server.SetResult("<system><group id='71060' index='0'><score>2</score></group></system>");
    snapshot().Read(RecordLine("71060", "os", "name", "0", "Debian 12"));

    const std::vector<testing::HttpRequest> posts = server.Requests();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(posts[1].body.find("Debian 12"), std::string::npos) << posts[1].body;
    EXPECT_EQ(posts[1].body.find("Debian 11"), std::string::npos) << posts[1].body;
    EXPECT_EQ(snapshot().Count(), 1u);
    EXPECT_EQ(snapshot().Find("71060", 0).value, "Debian 12");
    EXPECT_EQ(snapshot().Find("71060", 0).score, "2");
}

// An empty text still gives a request, the bare system element in escaped form, and a repeated
// identical read is posted again rather than skipped.
TEST_F(ScoreExchangeTest, EveryReadPostsOnceEvenWithNothingToRate) {
    ScoringServer server;
    Configuration::Instance().Set("ws_host", server.Host());
    snapshot().Read("");
    snapshot().Read("");
    const std::vector<testing::HttpRequest> posts = server.Requests();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(posts[1].body.find("<data>&lt;system&gt;&lt;/system&gt;</data>"), std::string::npos);
}

// Neither a server nor ws_host is set up here, so sending fails. The failure must not escape from
// Read, and the score that came with the text, "kept", must survive.
TEST_F(ScoreExchangeTest, UnreachableServiceIsLoggedAndChangesNothing) {
    LogLines log;
    snapshot().Read(RecordLine("71060", "os", "name", "0", "Debian", "", "kept"));
    EXPECT_EQ(snapshot().Count(), 1u);
    EXPECT_EQ(snapshot().Find("71060", 0).score, "kept");
    EXPECT_EQ(StartingWith(log, "ERR", "Caught exception: "),
              (std::vector<std::string>{"Caught exception: Can't send Internet request."}));
    // The result line is still logged after the error, with nothing behind the colon.
    EXPECT_EQ(StartingWith(log, "TRACE", "Results of score request: "),
              (std::vector<std::string>{"Results of score request: "}));
}

}  // namespace
}  // namespace kvo
