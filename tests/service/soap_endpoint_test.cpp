// The three SOAP operations as the control calls them, over HTTP against a running service.
#include "soap_endpoint.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue_reader.h"
#include "service_fixture.h"
#include "soap_client.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "xml_document.h"

namespace kvo::service {
namespace {

using testing::ControlEnvelope;
using testing::ControlResult;
using testing::ServiceFixture;
using testing::TransportEscape;

// The same text that ControlEnvelope starts with; BadRequestsGetSoapFaults relies on this when it
// cuts the declaration off by length.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The content goes in unescaped, so a case can close and reopen the CDATA section itself.
std::string LoadXmlDoc(const std::string& type, const std::string& cdata_content) {
    return ControlEnvelope("<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>" + type +
                           "</type><data><![CDATA[" + cdata_content + "]]></data></LoadXmlDoc>");
}

// The tests compare this with the whole response body, so the service has to use the same
// prefixes, quotes and declaration as ControlEnvelope. The result is not escaped here; it is only
// used with "OK" and with nothing.
std::string Answer(const std::string& operation, const std::string& result) {
    return ControlEnvelope("<" + operation + "Response xmlns=\"http://Kelvora/\"><" + operation +
                           "Result>" + result + "</" + operation + "Result></" + operation +
                           "Response>");
}

struct ReportCase {
    const char* what;
    // Sent as the type element and afterwards compared with the kind letter of the stored report.
    std::string type;
    std::string cdata;     // as the client writes it inside the CDATA section
    std::string document;  // what must be stored
    // Runs on the stored report. An ASSERT inside it leaves only the lambda, which is enough to
    // keep it from indexing an empty vector.
    std::function<void(const Report&)> check;
};

// Posts each document and checks two things about what was stored: the text, character for
// character, and the fields read out of it. The two are separate, because a document that can't be
// parsed must still be kept.
TEST(SoapEndpointTest, LoadXmlDocStoresEachReportWholeAndInTables) {
    const std::string session = kDeclaration +
                                "<session><session_id>0123456789abcdef0123456789abcdef</session_id>"
                                "<computer_id>6f9619ff8b86d011b42d00c04fc964ff</computer_id>"
                                "<application>tolm_ob</application></session>";
    // The groups differ on purpose: the first has an empty score and no cid, the second has both,
    // so the check can tell a missing cid from one that was sent.
    const std::string system = kDeclaration +
                               "<system><session id=\"s1\"></session><profile id=\"c1\"></profile>"
                               "<groups><group id='71063'><index>0</index><score></score>"
                               "<value>16384</value></group><group id='71105'><index>1</index>"
                               "<score>70</score><cid>GPU-X</cid><value>GeForce</value></group>"
                               "</groups></system>";
    // The summary lists min, rec and opt in that order, so index 1 is expected to be rec with the
    // result Fail. The single item carries only a rec level.
    const std::string test = kDeclaration +
                             "<tests><session_id>s1</session_id><test id=\"office-suite\">"
                             "<summary><min><score>100</score><result>Pass</result></min>"
                             "<rec><score>50</score><result>Fail</result></rec>"
                             "<opt><score>0</score><result>Fail</result></opt></summary><system>"
                             "<item id='71063' name='ram.size'><value>4096</value><requirement>"
                             "<rec><description>4 GB</description><score>100</score>"
                             "<result>Pass</result><analysis></analysis></rec></requirement></item>"
                             "</system></test></tests>";
    // In most cases what is sent and what is stored are the same text. The split CDATA case
    // differs: "a]]]]><![CDATA[>b" is a first section ending in "a]]" and a second starting with
    // ">b", which the XML parser joins to "a]]>b".
    const std::vector<ReportCase> cases = {
        {"session report: the three identifiers", "s", session, session,
         [](const Report& r) {
             EXPECT_EQ(r.session_id, "0123456789abcdef0123456789abcdef");
             EXPECT_EQ(r.computer_id, "6f9619ff8b86d011b42d00c04fc964ff");
             EXPECT_EQ(r.application, "tolm_ob");
         }},
        {"system report: one row per group, cid only where sent", "i", system, system,
         [](const Report& r) {
             EXPECT_EQ(r.session_id, "s1");
             EXPECT_EQ(r.computer_id, "c1");
             ASSERT_EQ(r.records.size(), 2u);
             EXPECT_EQ(r.records[0].id, "71063");
             EXPECT_EQ(r.records[0].value, "16384");
             // A cid that was not sent reads as an empty string, not as an error.
             EXPECT_EQ(r.records[0].cid, "");
             EXPECT_EQ(r.records[1].index, "1");
             EXPECT_EQ(r.records[1].score, "70");
             EXPECT_EQ(r.records[1].cid, "GPU-X");
         }},
        {"test report: summary per level and items with their levels", "t", test, test,
         [](const Report& r) {
             EXPECT_EQ(r.test_id, "office-suite");
             ASSERT_EQ(r.summary.size(), 3u);
             EXPECT_EQ(r.summary[1].level, "rec");
             EXPECT_EQ(r.summary[1].result, "Fail");
             ASSERT_EQ(r.items.size(), 1u);
             EXPECT_EQ(r.items[0].name, "ram.size");
             ASSERT_EQ(r.items[0].levels.size(), 1u);
             EXPECT_EQ(r.items[0].levels[0].level, "rec");
             EXPECT_EQ(r.items[0].levels[0].description, "4 GB");
         }},
        {"a client may split \"]]>\" over two CDATA sections", "i",
         kDeclaration + "<system><session id=\"a]]]]><![CDATA[>b\"></session></system>",
         kDeclaration + "<system><session id=\"a]]>b\"></session></system>",
         [](const Report& r) { EXPECT_EQ(r.session_id, "a]]>b"); }},
        {"unescaped value text is kept whole; the readable fields are still read", "i",
         kDeclaration + "<system><session id=\"s2\"></session><groups><group id='71060'>"
                        "<index>0</index><score></score><value>Tom's PC & co</value></group>"
                        "</groups></system>",
         kDeclaration + "<system><session id=\"s2\"></session><groups><group id='71060'>"
                        "<index>0</index><score></score><value>Tom's PC & co</value></group>"
                        "</groups></system>",
         [](const Report& r) {
             // The bare ampersand in "Tom's PC & co" makes this document malformed XML. The check
             // therefore asks only for the session and group ids; that the value survives is
             // covered by comparing the stored document.
             EXPECT_EQ(r.session_id, "s2");
             ASSERT_EQ(r.records.size(), 1u);
             EXPECT_EQ(r.records[0].id, "71060");
         }},
        {"a document that is no XML at all is stored all the same", "t", "not xml <<", "not xml <<",
         [](const Report& r) { EXPECT_TRUE(r.test_id.empty()); }},
    };

    // One service takes all the cases, so its reports pile up from case to case.
    ServiceFixture service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = service.Post(LoadXmlDoc(c.type, c.cdata));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, Answer("LoadXmlDoc", "OK"));
        EXPECT_EQ(reply->get_header_value("Content-Type"), "application/soap+xml; charset=utf-8");
        const auto reports = service.storage().Reports();
        // The list is expected to end with the newest report, so back() is the one just posted.
        // Without this check an empty list would make back() undefined.
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(ReportKindLetter(reports.back().report.type), c.type);
        EXPECT_EQ(reports.back().report.document, c.document);
        c.check(reports.back().report);
    }
}

// The value is not escaped, so a group can carry text that is not well-formed XML once the outer
// envelope has been decoded.
std::string ScoreGroup(const std::string& id, int index, const std::string& vendor,
                       const std::string& device, const std::string& value) {
    return "<group id=\"" + id + "\" index=\"" + std::to_string(index) + "\"><vendor_id>" + vendor +
           "</vendor_id><device_id>" + device + "</device_id><value>" + value + "</value></group>";
}

// Escaped once, so the service's parser gets the system document back as the plain text of the
// data element.
std::string ScoreSysInfo(const std::string& request) {
    return ControlEnvelope("<ScoreSysInfo xmlns=\"http://Kelvora/\"><data>" +
                           TransportEscape(request) + "</data></ScoreSysInfo>");
}

// Sends four groups and expects three back, in the order sent. The second 71105 group has a vendor
// and device that match nothing, and it must be left out of the answer instead of appearing with
// an empty score.
TEST(SoapEndpointTest, ScoreSysInfoScoresKnownGroupsAndSurvivesTheClientsDecoding) {
    ServiceFixture service;
    // The last value holds a bare "&" and an unclosed "<device>". It also shows that such text in
    // one group does not cost the groups before it their scores.
    const std::string request =
        "<system>" +
        ScoreGroup("71105", 0, "10de", "1b80", "10de 1b80 1043 8591 GP104 [GeForce GTX 1080]") +
        ScoreGroup("71061", 0, "0", "0",
                   "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz (GenuineIntel family 6 model 158 "
                   "stepping 10)") +
        ScoreGroup("71060", 0, "0", "0", "Debian GNU/Linux 12 (bookworm)") +
        ScoreGroup("71105", 1, "abcd", "0001", "unknown & unlisted <device>") + "</system>";
    const auto reply = service.Post(ScoreSysInfo(request));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    // Compared after the client's decoding, as a whole string, so the attribute quotes, the
    // element order and the absence of extra whitespace all count.
    EXPECT_EQ(ControlResult(reply->body, "<ScoreSysInfoResult>", "</ScoreSysInfoResult>"),
              "<system>"
              "<group id=\"71105\" index=\"0\"><score>70</score><id>GPU-NVIDIA-GTX1080</id></group>"
              "<group id=\"71061\" index=\"0\"><score>80</score><id>CPU-INTEL-CORE-I7</id></group>"
              "<group id=\"71060\" index=\"0\"><score>90</score><id>OS-DEBIAN-12</id></group>"
              "</system>");
}

// Follows one catalogue id through two layers of decoding: the five passes of ControlResult, then
// an XML parser on what they leave. It has to come out exactly as it was stored.
TEST(SoapEndpointTest, ScoreSysInfoCatalogueTextsReachTheClientIntact) {
    ServiceFixture service;
    // Holds all five characters that the passes produce, and also a literal "&amp;", which would
    // shrink to "&" if it were decoded once too often.
    const std::string awkward = "A&B <C> 'D' \"E\" &amp;";
    // Replaces the score rows with a single one, whose score is 7 and whose id is the awkward
    // text.
    service.storage().ReplaceScores({{ScoreKind::kOs, "", "", "Plan 9", "7", awkward}});
    const auto reply = service.Post(
        ScoreSysInfo("<system>" + ScoreGroup("71060", 0, "0", "0", "Plan 9") + "</system>"));
    ASSERT_TRUE(reply);
    // An "&" in the id can travel as "&amp;amp;": the first pass leaves "&amp;", and the parser
    // reads "&". The same scheme fails for "<": "&amp;lt;" becomes "&lt;" in the first pass and a
    // bare "<" in the fourth, which would open an element in the inner document. The service
    // therefore needs a form for "<" that none of the passes touches.
    const std::string result =
        ControlResult(reply->body, "<ScoreSysInfoResult>", "</ScoreSysInfoResult>");
    const XmlDocument xml(result);
    const xmlNode* group = XmlDocument::Child(xml.Root(), "group");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(XmlDocument::ChildText(group, "id"), awkward);
    EXPECT_EQ(XmlDocument::ChildText(group, "score"), "7");
}

// Checks one known test in detail, then that an unknown and an empty id give a normal answer with
// an empty result, not a fault.
TEST(SoapEndpointTest, ReqXmlAnswersTheCataloguedRequirementsOrNothing) {
    ServiceFixture service;
    const auto request = [&](const std::string& id) {
        return service.Post(
            ControlEnvelope("<ReqXml xmlns=\"http://Kelvora/\"><data>" + id + "</data></ReqXml>"));
    };

    const auto known = request("3d-game");
    ASSERT_TRUE(known);
    const std::string result = ControlResult(known->body, "<ReqXmlResult>", "</ReqXmlResult>");
    // The result is expected to start at its root element, so the declaration is put in front of
    // it here.
    const XmlDocument xml(kDeclaration + result);
    ASSERT_EQ(XmlDocument::LocalName(xml.Root()), "requirements");
    const xmlNode* test = XmlDocument::Child(xml.Root(), "test");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(XmlDocument::Attribute(test, "id"), "3d-game");
    // The description holds double quotes, which must survive the five passes.
    EXPECT_EQ(XmlDocument::Attribute(test, "description"),
              "3D action game with \"ultra\" detail settings");
    const auto items = XmlDocument::Children(test, "item");
    // Looks the item up by id, so the test does not depend on the order in which the catalogue
    // lists the items.
    const auto chipset = std::find_if(items.begin(), items.end(), [](const xmlNode* item) {
        return XmlDocument::Attribute(item, "id") == "71105";
    });
    ASSERT_NE(chipset, items.end());
    const xmlNode* rec = XmlDocument::Child(*chipset, "rec");
    ASSERT_NE(rec, nullptr);
    // The rec level is set on the score, with 70 as its bound. That is the score the GTX 1080 gets
    // for the same group id in the scoring test above.
    EXPECT_EQ(XmlDocument::Attribute(rec, "of"), "score");
    EXPECT_EQ(XmlDocument::Attribute(rec, "op"), "ge");
    EXPECT_EQ(XmlDocument::Attribute(rec, "value"), "70");

    const auto unknown = request("no-such-test");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 200);
    // The expected body has a separate opening and closing ReqXmlResult tag. ControlResult
    // searches for both, so a self-closing element would not match what the client looks for.
    EXPECT_EQ(unknown->body, Answer("ReqXml", ""));
    const auto empty = request("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body, Answer("ReqXml", ""));
}

// A test the catalogue lacks (a mistyped id) still answers with no requirements, as the control
// expects, and the request log names the test, so an operator sees it.
TEST(SoapEndpointTest, ReqXmlForAnUnknownTestIsNamedInTheRequestLog) {
    // Declared outside the inner block, so the folder is still there when the log is read after
    // the service has gone.
    const kvo::testing::TempDir logs;
    HttpSettings settings;
    settings.request_log = logs.path() / "requests.log";
    {
        ServiceFixture service(settings);
        // A second endpoint on the same storage, called without HTTP, because the reason is a
        // field of SoapReply and the response body does not show it.
        const SoapEndpoint endpoint(service.storage());
        const auto envelope = [](const std::string& id) {
            return ControlEnvelope("<ReqXml xmlns=\"http://Kelvora/\"><data>" + id +
                                   "</data></ReqXml>");
        };
        const SoapReply unknown = endpoint.Handle(envelope("3d-gmae"));
        EXPECT_EQ(unknown.status, 200);
        EXPECT_EQ(unknown.body, Answer("ReqXml", ""));
        EXPECT_EQ(unknown.reason, "no test '3d-gmae' in the catalogue");
        // A known test must leave the reason empty; otherwise its log line would carry a note too.
        EXPECT_EQ(endpoint.Handle(envelope("3d-game")).reason, "") << "nothing to note";

        // Only these two requests go over HTTP. The direct calls above must not reach the log, or
        // the unknown test would be counted twice below.
        ASSERT_TRUE(service.Post(envelope("3d-gmae")));
        ASSERT_TRUE(service.Post(envelope("3d-game")));
    }  // the log is written out when the service stops
    std::istringstream lines(kvo::testing::ReadFileText(settings.request_log));
    std::vector<std::string> noted;
    for (std::string line; std::getline(lines, line);) {
        // Picks the lines with status 200 that end in a quote. The reason is expected as a last
        // quoted field, and a line without one must end differently, so of the two posted requests
        // only the one for "3d-gmae" should remain.
        if (line.find(" 200 ") != std::string::npos && line.ends_with("\"")) {
            noted.push_back(line);
        }
    }
    ASSERT_EQ(noted.size(), 1u) << "only the unknown test is noted";
    EXPECT_TRUE(noted[0].ends_with(" \"no test '3d-gmae' in the catalogue\"")) << noted[0];
}

struct FaultCase {
    const char* what;
    std::string body;
    int status;
    // Empty where no fault is expected, which is what FaultCode returns for an answer without a
    // Fault element.
    const char* code;
};

// Returns the code with its prefix, as in "soap12:Sender", so the tests fix the prefix the service
// writes as well as the code.
std::string FaultCode(const std::string& body) {
    const XmlDocument xml(body);
    const xmlNode* fault = XmlDocument::Child(XmlDocument::Child(xml.Root(), "Body"), "Fault");
    if (!fault) {
        return {};
    }
    return XmlDocument::ChildText(XmlDocument::Child(fault, "Code"), "Value");
}

// A ReqXml envelope, with the prefix e for the envelope namespace, carrying the header blocks.
std::string WithHeader(const std::string& blocks) {
    // The body asks for test "x", so when the header is accepted the answer is a plain 200. Using
    // e instead of soap12 also makes the service go by the namespace, not by the prefix.
    return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Header>" + blocks +
           "</e:Header><e:Body><ReqXml xmlns=\"http://Kelvora/\"><data>x</data></ReqXml></e:Body>"
           "</e:Envelope>";
}

// The qname attribute of the fault's first header block named `block`.
std::string HeaderQName(const std::string& body, const char* block) {
    const XmlDocument xml(body);
    const xmlNode* found = XmlDocument::Child(XmlDocument::Child(xml.Root(), "Header"), block);
    // An Upgrade block keeps the qname on its SupportedEnvelope child, while NotUnderstood carries
    // it itself.
    if (found && std::string(block) == "Upgrade") {
        found = XmlDocument::Child(found, "SupportedEnvelope");
    }
    return found ? XmlDocument::Attribute(found, "qname") : std::string();
}

// A qname inside an attribute value means something only together with a declaration of its
// prefix, so each half checks both the name and the matching xmlns.
TEST(SoapEndpointTest, EnvelopeFaultsNameTheEnvelopeWeTakeAndTheBlocksWeDidNotUnderstand) {
    ServiceFixture service;
    const auto old = service.Post(
        "<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body/></e:Envelope>");
    ASSERT_TRUE(old);
    EXPECT_EQ(HeaderQName(old->body, "Upgrade"), "e:Envelope");
    EXPECT_NE(old->body.find("xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""),
              std::string::npos);
    const auto trace =
        service.Post(WithHeader("<t:Trace xmlns:t=\"urn:t\" e:mustUnderstand=\"true\"/>"));
    ASSERT_TRUE(trace);
    // The block was sent as t:Trace but is named b:Trace: the answer uses a prefix of its own,
    // bound to the same "urn:t".
    EXPECT_EQ(HeaderQName(trace->body, "NotUnderstood"), "b:Trace");
    EXPECT_NE(trace->body.find("xmlns:b=\"urn:t\""), std::string::npos);
}

TEST(SoapEndpointTest, BadRequestsGetSoapFaults) {
    // Envelope and header problems are expected with status 500, malformed or unusable requests
    // with 400. Two cases are accepted with 200, a block without mustUnderstand and one for
    // another role, to show that the header check does not refuse too much. The document type case
    // cuts ControlEnvelope's declaration off, because an XML declaration may stand only at the
    // very start and the DOCTYPE has to come before the root element.
    const std::vector<FaultCase> cases = {
        {"not XML", "this is not xml", 400, "soap12:Sender"},
        {"XML but no envelope", "<a/>", 500, "soap12:VersionMismatch"},
        {"a SOAP 1.1 envelope",
         "<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body><ReqXml "
         "xmlns=\"http://Kelvora/\"><data>x</data></ReqXml></e:Body></e:Envelope>",
         500, "soap12:VersionMismatch"},
        {"a header block addressed to us that must be understood",
         WithHeader("<t:Trace xmlns:t=\"urn:t\" e:mustUnderstand=\"true\"/>"), 500,
         "soap12:MustUnderstand"},
        {"the same with the value 1 and the ultimate receiver's role",
         WithHeader("<t:Trace xmlns:t=\"urn:t\" e:mustUnderstand=\"1\" "
                    "e:role=\"http://www.w3.org/2003/05/soap-envelope/role/ultimateReceiver\"/>"),
         500, "soap12:MustUnderstand"},
        {"a block that may be ignored is", WithHeader("<t:Trace xmlns:t=\"urn:t\"/>"), 200, ""},
        {"and so is one for another role",
         WithHeader("<t:Trace xmlns:t=\"urn:t\" e:mustUnderstand=\"true\" e:role=\"urn:other\"/>"),
         200, ""},
        {"an empty body", ControlEnvelope(""), 400, "soap12:Sender"},
        {"an unknown operation",
         ControlEnvelope("<Frobnicate xmlns=\"http://Kelvora/\"><data>x</data></Frobnicate>"), 400,
         "soap12:Sender"},
        {"a known operation in another namespace",
         ControlEnvelope("<ReqXml xmlns=\"http://example.org/\"><data>x</data></ReqXml>"), 400,
         "soap12:Sender"},
        {"an unknown report type", LoadXmlDoc("x", "<session/>"), 400, "soap12:Sender"},
        {"a score request that is no system document",
         ControlEnvelope("<ScoreSysInfo xmlns=\"http://Kelvora/\"><data>&lt;nothing/&gt;</data>"
                         "</ScoreSysInfo>"),
         400, "soap12:Sender"},
        {"a document type declaration (entity expansion)",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaa\">]>" +
             ControlEnvelope("<ReqXml xmlns=\"http://Kelvora/\"><data>&a;</data></ReqXml>")
                 .substr(kDeclaration.size()),
         400, "soap12:Sender"},
    };
    ServiceFixture service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = service.Post(c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(FaultCode(reply->body), c.code);
    }
    // All the cases share one service, so this covers them together; above all, the LoadXmlDoc
    // request with the unknown type "x" must not have been stored.
    EXPECT_TRUE(service.storage().Reports().empty());
}

// Breaks the database under a running service to show that a failure on the service's side is
// reported as Receiver with 500, so the client is not blamed for a valid report.
TEST(SoapEndpointTest, AReportTheStorageCannotTakeGetsAReceiverFault) {
    ServiceFixture service;
    // A connection of the test's own to the service's database file. It is closed before the
    // request is posted, so it cannot hold a lock that would cause a different failure.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((service.dir() / "service.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE sessions", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const auto reply = service.Post(LoadXmlDoc("s", "<session/>"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(FaultCode(reply->body), "soap12:Receiver");
    // The failed transaction left nothing behind.
    EXPECT_TRUE(service.storage().Reports().empty());
}

}  // namespace
}  // namespace kvo::service
