/*
 * Posts SOAP requests through the web service classes to a test HTTP server and checks the bytes
 * sent, the answer kept, the result cut out of it and the lines logged. A request travels from the
 * operation's host and path through Send, which raises an Error on failure, and GetResult then
 * reads the result out of the stored response. Expected requests and many of the answers are built
 * from one shared envelope head and tail. The last tests call the entity decoder and the envelope
 * builder directly, without a server.
 */
#include "net/web_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "inet/wininet.h"
#include "net/captured_log.h"
#include "net/requirements_ws.h"
#include "net/score_sys_info_ws.h"
#include "net/session_ws.h"
#include "net/system_info_ws.h"
#include "net/test_ws.h"
#include "support/http_test_server.h"
#include "support/refusing_port.h"

namespace kvo {
namespace {

using testing::CapturedLog;
using testing::HttpRequest;
using testing::HttpTestServer;
using Lines = std::vector<std::pair<std::string, std::string>>;

// Compared byte for byte with what is sent, so the mix of double and single quotes and the single
// spaces between attributes are part of the expectation.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
    "xmlns:xsd='http://www.w3.org/2001/XMLSchema' "
    "xmlns:soap12='http://www.w3.org/2003/05/soap-envelope'><soap12:Body>";
const std::string kTail = "</soap12:Body></soap12:Envelope>";

using Factory = std::function<std::unique_ptr<WebService>()>;

// Wraps a class as a value that a table row can hold. Each call makes a new object, so no response
// or status is carried from one case to the next.
template <typename Operation>
Factory Make() {
    return [] { return std::make_unique<Operation>(); };
}

// The whole request a post of `body` puts on the wire.
std::string ExpectedPost(const std::string& host, const std::string& body) {
    std::string out = "POST /kelvora.ws/KVOWebService.asmx HTTP/1.1\r\nHost: ";
    out.append(host).append("\r\nUser-Agent: KV\r\nAccept: text/*\r\n");
    out.append("Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: ");
    // The length is that of the body in bytes, not in characters, and is worked out from the
    // expected body rather than from what was received.
    out.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
    return out;
}

std::string SoapAnswer(const std::string& inner) {
    return HttpTestServer::Answer(200, "OK", kHead + inner + kTail,
                                  "application/soap+xml; charset=utf-8");
}

// The message Send raises, or "" when it returns.
std::string SendFailure(WebService& operation, const std::string& data) {
    try {
        operation.Send(data);
        return "";
    } catch (const Error& e) {
        return e.what();
    }
}

class WebServiceTest : public ::testing::Test {
  protected:
    // The tests talk to a server of their own, which a proxy from the environment would bypass.
    // Timeouts set on the null handle last beyond a test unless the inet layer is reset.
    void SetUp() override {
        ::unsetenv("http_proxy");
        platform::inet::ResetForTesting();
    }
    void TearDown() override { platform::inet::ResetForTesting(); }

    // One post of `data` through a fresh operation object to `server`.
    static std::unique_ptr<WebService> Post(const Factory& make, const HttpTestServer& server,
                                            const std::string& data) {
        // Host and path must be set before Send. An Error is not caught here, so tests that expect
        // a failure use SendFailure instead, and the returned object still holds its answer for
        // GetResult.
        std::unique_ptr<WebService> operation = make();
        operation->SetHost(server.Host());
        operation->SetPath(WebService::kPath);
        operation->Send(data);
        return operation;
    }
};

TEST_F(WebServiceTest, EachOperationPostsItsEnvelopeAndHeaders) {
    struct Case {
        const char* what;
        Factory make;
        std::string data;
        std::string element;  // the operation element the body must carry
    };
    // The rows show who escapes what. The report classes wrap the text in a CDATA section and
    // leave it as it is. The score request inserts finished XML, so "AT&amp;T" must not turn into
    // "AT&amp;amp;T". The requirements id is plain text and is escaped, so "7</data>" arrives as
    // "7&lt;/data&gt;" and cannot close the element early.
    const Case cases[] = {
        {"session report", Make<SessionWS>(), "<session id=\"1\"/>",
         "<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>s</type><data><![CDATA[<session "
         "id=\"1\"/>]]></data></LoadXmlDoc>"},
        // non-ASCII bytes are sent and counted as bytes
        {"system report", Make<SystemInfoWS>(), "<v>\xc3\xa9\xe2\x82\xac</v>",
         "<LoadXmlDoc "
         "xmlns=\"http://Kelvora/\"><type>i</type><data><![CDATA[<v>\xc3\xa9\xe2\x82\xac"
         "</v>]]></data></LoadXmlDoc>"},
        // an empty document leaves an empty section
        {"test report", Make<TestWS>(), "",
         "<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>t</type><data><![CDATA[]]></data>"
         "</LoadXmlDoc>"},
        // the caller escaped the data; a "%data" inside it is inserted once and kept
        {"score request", Make<ScoreSysInfoWS>(), "<system>AT&amp;T %data</system>",
         "<ScoreSysInfo xmlns=\"http://Kelvora/\"><data><system>AT&amp;T "
         "%data</system></data></ScoreSysInfo>"},
        // an empty identifier gives an empty data element
        {"empty requirements id", Make<RequirementsWS>(), "",
         "<ReqXml xmlns=\"http://Kelvora/\"><data></data></ReqXml>"},
        // the page's identifier cannot add markup to the request
        {"hostile requirements id", Make<RequirementsWS>(), "7</data><x/>&",
         "<ReqXml xmlns=\"http://Kelvora/\"><data>7&lt;/data&gt;&lt;x/&gt;&amp;</data></ReqXml>"},
    };
    for (const Case& c : cases) {
        // A new server for each case, so its request list holds this post and no earlier one.
        HttpTestServer server;
        Post(c.make, server, c.data);
        // Ends the test before the first request is indexed when nothing arrived.
        ASSERT_EQ(server.Requests().size(), 1u) << c.what;
        EXPECT_EQ(server.Requests()[0].raw,
                  ExpectedPost(server.Host(), std::string(kHead).append(c.element).append(kTail)))
            << c.what;
    }
}

// The frame's 342 bytes are 222 of head, 32 of tail and 88 of the operation element with an empty
// section. The letter is one character but two bytes in UTF-8, so a count of characters would give
// 343.
TEST_F(WebServiceTest, NonAsciiBytesAreCountedInTheLength) {
    HttpTestServer server;
    Post(Make<SessionWS>(), server, "\xc3\xa9");
    // 342 bytes of frame and the two bytes of one accented letter
    EXPECT_EQ(server.Requests().at(0).Header("Content-Length"), "344");
}

// The text of the CDATA sections inside <data>, joined; what an XML reader hands the service.
std::string CdataContent(const std::string& body) {
    // The 6 is the length of "<data>", which puts the position on the first byte inside the
    // element.
    std::size_t at = body.find("<data>") + 6;
    const std::size_t end = body.find("</data>", at);
    std::string joined;
    // Each round reads one section, 9 bytes of opening and 3 of closing around the text, and the
    // next must follow at once. For example "<![CDATA[x]]]]><![CDATA[>y]]>" gives "x]]" and then
    // ">y", joined to "x]]>y".
    while (at < end) {
        if (body.compare(at, 9, "<![CDATA[") != 0) {
            // Reached when a section ended too early: the rest of the document then stands as bare
            // markup, and the returned message differs from the document the test expects.
            return "markup outside a section at " + std::to_string(at);
        }
        // The first "]]>" closes the section whatever the sender meant, just as in an XML parser,
        // since CDATA has no escape for it.
        std::size_t close = body.find("]]>", at + 9);
        joined += body.substr(at + 9, close - at - 9);
        at = close + 3;
    }
    return joined;
}

// A document that contains "]]>" has to be spread over several sections. The sample has the marker
// inside a nested section, right after a tag, and after an extra bracket, where a search could be
// off by one.
TEST_F(WebServiceTest, ReportedDocumentsArriveWholeEvenWithSectionEnds) {
    const std::string document = "<a><![CDATA[x]]></a>]]>]]]>";
    for (const Factory& make : {Make<SessionWS>(), Make<SystemInfoWS>(), Make<TestWS>()}) {
        HttpTestServer server;
        Post(make, server, document);
        EXPECT_EQ(CdataContent(server.Requests().at(0).body), document);
    }
}

TEST_F(WebServiceTest, ResultsAreCutOutAndDecoded) {
    struct Case {
        const char* what;
        Factory make;
        std::string answer;  // the whole response body
        std::string result;
        std::string error;  // the ERR line, if any
    };
    const std::string html = "<html><body>Server Error</body></html>";
    // The rows fix how the result is found and what happens without one. The close tag is looked
    // for after the open tag, and when it is absent the result runs to the end, so "tail&lt;"
    // gives "tail<". A missing open tag, a class without tags and an empty answer each give an
    // empty result and an ERR line, not an exception.
    const Case cases[] = {
        {"escaped markup reaches the caller as markup", Make<RequirementsWS>(),
         kHead +
             "<ReqXmlResponse><ReqXmlResult>&lt;req id=&quot;1&quot; n=&apos;a&apos;/&gt;"
             "</ReqXmlResult></ReqXmlResponse>" +
             kTail,
         "<req id=\"1\" n='a'/>", ""},
        {"doubly escaped markup is decoded once per pass", Make<ScoreSysInfoWS>(),
         "<ScoreSysInfoResult>&amp;lt;x&amp;gt;</ScoreSysInfoResult>", "<x>", ""},
        {"an escaped ampersand stays an entity", Make<ScoreSysInfoWS>(),
         "<ScoreSysInfoResult>&amp;amp;</ScoreSysInfoResult>", "&amp;", ""},
        {"a close tag before the open tag runs to the end", Make<RequirementsWS>(),
         "</ReqXmlResult>junk<ReqXmlResult>tail&lt;", "tail<", ""},
        {"an answer without the open tag", Make<ScoreSysInfoWS>(),
         kHead + "<ScoreSysInfoResponse/>" + kTail, "", "Couldn't find tags."},
        {"an error page", Make<RequirementsWS>(), html, "", "Couldn't find tags."},
        {"report classes have no tags", Make<SessionWS>(), "<ReqXmlResult>x</ReqXmlResult>", "",
         "Problem with properties."},
        {"an empty answer", Make<ScoreSysInfoWS>(), "", "", "Problem with properties."},
    };
    for (const Case& c : cases) {
        HttpTestServer server([&](const HttpRequest&) {
            return HttpTestServer::Answer(200, "OK", c.answer, "application/soap+xml");
        });
        std::unique_ptr<WebService> operation = Post(c.make, server, "d");
        // The response is kept just as it was received; decoding touches the extracted result, not
        // this text.
        EXPECT_EQ(operation->Response(), c.answer) << c.what;
        // Started after the post, so the trace lines of Send are left out and the lines compared
        // below come from GetResult.
        CapturedLog log;
        EXPECT_EQ(operation->GetResult(), c.result) << c.what;
        const Lines expected_lines = c.error.empty() ? Lines{} : Lines{{"ERR", c.error}};
        EXPECT_EQ(log.Lines(), expected_lines) << c.what;
    }
}

TEST_F(WebServiceTest, ARefusedRequestRaisesWithTheStatusAndTheFaultsReason) {
    const std::string fault =
        kHead +
        "<soap12:Fault><soap12:Code><soap12:Value>soap12:Receiver</soap12:Value></soap12:Code>"
        "<soap12:Reason><soap12:Text xml:lang=\"en\">Stored &amp; lost</soap12:Text>"
        "</soap12:Reason></soap12:Fault>" +
        kTail;
    struct Case {
        std::string answer;
        const char* message;
    };
    // Refusal has two separate signs, an error status and a fault in the body. The 413 row has
    // only the first, the 200 row only the second, and the 500 row both. The last row has no
    // status text, so the message ends after the number.
    const Case cases[] = {
        // a body over the service's limit
        {HttpTestServer::Answer(413, "Payload Too Large", "too large", "text/plain"),
         "The web service refused the request: HTTP 413 Payload Too Large"},
        // a fault with its status, the reason decoded
        {HttpTestServer::Answer(500, "Internal Server Error", fault, "application/soap+xml"),
         "The web service refused the request: HTTP 500 Internal Server Error, fault: "
         "Stored & lost"},
        // a fault is a refusal whatever the status says
        {HttpTestServer::Answer(200, "OK", fault, "application/soap+xml"),
         "The web service refused the request: HTTP 200 OK, fault: Stored & lost"},
        // an error status without a text of its own
        {"HTTP/1.1 400\r\nContent-Length: 0\r\n\r\n",
         "The web service refused the request: HTTP 400"},
    };
    for (const Case& c : cases) {
        HttpTestServer server([&](const HttpRequest&) { return c.answer; });
        // Started before the request, so that it holds what Send logs up to the point where it
        // raises.
        CapturedLog log;
        TestWS operation;
        operation.SetHost(server.Host());
        operation.SetPath(WebService::kPath);
        EXPECT_EQ(SendFailure(operation, "<t/>"), c.message);
        // The answer is still kept for the caller to look at; nothing claims success.
        EXPECT_EQ(operation.StatusCode(), c.answer.substr(9, 3));
        EXPECT_FALSE(log.Lines().empty());
        // "Result: " is 8 characters long, so the answer itself is left out of the comparison.
        // This being the last line shows that "Successfully sent data." was not logged. Only the
        // last line is checked, because a missing status text logs an ERR line before it.
        EXPECT_EQ(log.Lines().back().first + " " + log.Lines().back().second.substr(0, 8),
                  "TRACE Result: ");
    }
}

TEST_F(WebServiceTest, SendTracesTheAnswer) {
    HttpTestServer server([](const HttpRequest&) { return SoapAnswer("<ok/>"); });
    CapturedLog log;
    Post(Make<TestWS>(), server, "<t/>");
    // Both lines and their order are fixed: the answer is traced first, and success is reported
    // after it.
    EXPECT_EQ(log.Lines(), (Lines{{"TRACE", "Result: " + kHead + "<ok/>" + kTail},
                                  {"TRACE", "Successfully sent data."}}));
}

TEST_F(WebServiceTest, MissingStatusTextIsLoggedAndTheAnswerStillRead) {
    HttpTestServer server([](const HttpRequest&) {
        // The status line ends right after the number, with no reason text. Unlike the 400 without
        // a text, this is a success status, so Send must return normally.
        return std::string("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok");
    });
    CapturedLog log;
    std::unique_ptr<WebService> operation = Post(Make<SessionWS>(), server, "<s/>");
    EXPECT_EQ(operation->StatusCode(), "200");
    EXPECT_EQ(operation->Response(), "ok");
    // The missing text costs one ERR line and nothing more: the answer is still traced and the
    // post still counts as sent.
    EXPECT_EQ(log.Lines(), (Lines{{"ERR", "Can't get data."},
                                  {"TRACE", "Result: ok"},
                                  {"TRACE", "Successfully sent data."}}));
}

TEST_F(WebServiceTest, FailedExchangesRaiseWithoutLogging) {
    HttpTestServer silent(HttpTestServer::Mode::kSilent);
    HttpTestServer closing(HttpTestServer::Mode::kCloseAtOnce);
    // Shortens the wait for the silent server. This timeout ends the exchange with "Can't send
    // Internet request.", whereas an operation's own time bound raises the message about taking
    // too long.
    DWORD receive_ms = 300;
    ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive_ms,
                                   sizeof receive_ms));
    testing::RefusingPort refusing;
    struct Case {
        std::string host;
        const char* message;
    };
    const Case cases[] = {
        {refusing.Host(), "Can't send Internet request."},         // nobody listens
        {"no-such-host.invalid", "Can't send Internet request."},  // name not resolved
        {closing.Host(), "Can't send Internet request."},          // closed at once
        {silent.Host(), "Can't send Internet request."},           // never answers
        {"127.0.0.1:port", "Can't open Internet connection."},     // not a host text
        {"", "Can't open Internet connection."},                   // no host set
    };
    CapturedLog log;
    for (const Case& c : cases) {
        ScoreSysInfoWS operation;
        operation.SetHost(c.host);
        operation.SetPath(WebService::kPath);
        EXPECT_EQ(SendFailure(operation, "<system/>"), c.message) << c.host;
    }
    // One log spans all the cases, so a line written by any of them fails here. The raised message
    // is the whole report of the failure.
    EXPECT_EQ(log.Lines(), Lines{});
}

TEST_F(WebServiceTest, AnAnswerPastItsBoundsFailsWithinThem) {
    struct Case {
        HttpTestServer::Mode mode;
        const char* what;
        const char* failure;
    };
    // Each row can end through one bound only. The endless answer passes 64 KiB (65536 bytes), the
    // trickle brings about 12 bytes in 600 ms and stays far below that, and the silent server
    // sends nothing that could be counted.
    const Case cases[] = {
        {HttpTestServer::Mode::kHuge, "endless answer", "The answer is larger than allowed."},
        {HttpTestServer::Mode::kTrickle, "one byte every 50 ms",
         "The request took longer than allowed."},
        {HttpTestServer::Mode::kSilent, "no answer at all",
         "The request took longer than allowed."},
    };
    for (const Case& c : cases) {
        HttpTestServer server(c.mode);
        ScoreSysInfoWS operation;
        operation.SetHost(server.Host());
        operation.SetPath(WebService::kPath);
        // Bounds belong to the operation and must be set before Send. No receive timeout is set in
        // this test, so the silent server is ended by the 600 ms given here.
        operation.SetBounds({64u << 10, std::chrono::milliseconds(600)});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SendFailure(operation, "<system/>"), c.failure) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    }
}

// GetResult returns a reference to a buffer shared by the operation classes, so a caller must copy
// a result before asking any operation for another.
TEST_F(WebServiceTest, AllOperationsShareOneResultBuffer) {
    HttpTestServer server([](const HttpRequest& request) {
        // One server answers both operations and tells them apart by the element in the request
        // body.
        return request.body.find("<ReqXml") != std::string::npos
                   ? SoapAnswer("<ReqXmlResult>requirements</ReqXmlResult>")
                   : SoapAnswer("<ScoreSysInfoResult>scores</ScoreSysInfoResult>");
    });
    std::unique_ptr<WebService> first = Post(Make<RequirementsWS>(), server, "1");
    std::unique_ptr<WebService> second = Post(Make<ScoreSysInfoWS>(), server, "<system/>");
    // Read after the second post, yet it still gives the first answer: the responses are kept in
    // each object, and only the extracted result is shared.
    const std::string& first_result = first->GetResult();
    EXPECT_EQ(first_result, "requirements");
    const std::string& second_result = second->GetResult();
    EXPECT_EQ(second_result, "scores");
    EXPECT_EQ(&first_result, &second_result);
    // The same reference that read "requirements" above now reads "scores", because the second
    // GetResult overwrote the text behind it.
    EXPECT_EQ(first_result, "scores");
}

TEST(WebServiceDecodeTest, FivePassesInOrder) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    // The order of the passes decides the outcome. With &amp; decoded first, "&amp;lt;" becomes
    // "&lt;" and a later pass makes it "<"; with &amp; last it would stay "&lt;". Within one pass
    // the inserted text is not read again, so "&amp;amp;" ends as "&amp;" and not as "&".
    const Case cases[] = {
        {"&amp;lt;x&amp;gt;", "<x>"},     // &amp; first, so its output is decoded again
        {"&amp;amp;", "&amp;"},           // but &amp; itself is one pass only
        {"&amp;quot;&amp;apos;", "\"'"},  // every later pass sees the first one's output
        {"&lt;&amp;gt;", "<>"},           // in any position
        {"&gt;lt;", ">lt;"},              // the last pass inserts nothing to rescan
        {"&&lt;&;amp;", "&<&;amp;"},      // stray ampersands stay
        {"&LT;&#60;", "&LT;&#60;"},       // only the five lower-case names
    };
    for (const Case& c : cases) {
        // DecodeEntities changes its argument in place, so it works on a copy and the original
        // remains for the failure message.
        std::string text = c.text;
        WebService::DecodeEntities(text);
        EXPECT_EQ(text, c.decoded) << c.text;
    }
}

TEST(WebServiceFrameTest, FrameIsTheSharedRequestDocument) {
    // Frame adds the envelope and the namespace around the inner text and leaves "%data" standing,
    // so the placeholder is still there to be replaced by the request's data.
    EXPECT_EQ(WebService::Frame("ReqXml", "<data>%data</data>"),
              kHead + "<ReqXml xmlns=\"http://Kelvora/\"><data>%data</data></ReqXml>" + kTail);
}

}  // namespace
}  // namespace kvo
