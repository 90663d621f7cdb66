/*
 * Runs Requests::System, Requests::Value and Requests::Test against a loopback HTTP server and
 * plug-ins that answer with canned text. A request is judged by the string it returns, the
 * exchanges the server recorded, the plug-in calls and the log lines. The session, configuration,
 * system and analysis singletons keep their state between the requests of one test, which is what
 * the tests about second requests rely on, so the fixture resets them before and after each test.
 * A test names the web-service host before its first request, because a start-up that worked is
 * not repeated and the configuration document is then not fetched again.
 */
#include "control/requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/analysis_info.h"
#include "registry/winreg.h"
#include "session/configuration.h"
#include "session/system.h"
#include "support/http_test_server.h"
#include "support/log_lines.h"
#include "support/plugin_calls.h"
#include "support/plugin_session.h"
#include "support/refusing_port.h"
#include "support/temp_dir.h"
#include "sysinfo/system_info.h"

namespace kvo {
namespace {

using testing::HttpRequest;
using testing::HttpTestServer;

using testing::kDecl;
using testing::kDetection;
using testing::kResults;
using testing::SoapAnswer;

// Begins with kDecl because a request without a declaration does not yield its test id. The id T7
// is what the requirements post must carry, and os.name is an item the canned results lack, so the
// answer has to take it from the snapshot.
const std::string kRequest =
    kDecl + "<tests><test id='T7'><item id='cpu.name'/><item id='os.name'/></test></tests>";

// The session's servers on one loopback port: the configuration document, which names the same
// port as web-service host, and the web service, answering each operation by what it was posted.
class RequestsTest : public ::testing::Test {
  protected:
    // The handler reads mutex_, config_broken_ and ws_host_ through this, so those members must
    // exist before the server can call it.
    RequestsTest() : server_([this](const HttpRequest& request) { return Answer(request); }) {
        // Singletons outlive a fixture, so whatever an earlier test in this process left in them
        // has to go before the first request.
        ResetAll();
        WriteInstallation();
        calls_.Answer("KVO_TEST_DETECTION_TEXT", kDetection);
        calls_.Answer("KVO_TEST_ANALYSIS_RESULTS", kResults);
    }
    // A destructor's body runs before the members are destroyed, so the singletons are reset while
    // the server and the installation prefix still exist.
    ~RequestsTest() override { ResetAll(); }

    static void ResetAll() {
        System::ResetForTesting();
        Configuration::ResetForTesting();
        SystemInfo::ResetForTesting();
        AnalysisInfo::ResetForTesting();
    }

    // Needs the running server, since its host goes into the installation as the place to fetch
    // the configuration from.
    void WriteInstallation() {
        testing::WritePluginInstallation(server_.Host(), prefix_.path(), KVO_TEST_DETECTION_PATH);
    }

    std::string ConfigDocument() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // The broken document is still well-formed XML but holds no settings, so start-up fails on
        // the missing analysis_lib setting and not on parsing or transport.
        if (config_broken_) {
            return kDecl + "<config></config>";
        }
        return testing::PluginConfigDocument(KVO_TEST_DETECTION_PATH, KVO_TEST_ANALYSIS_PATH,
                                             ws_host_);
    }

    // Tells operations apart by the body alone. A LoadXmlDoc report matches neither branch and
    // gets a SOAP answer with an empty result, still under HTTP 200.
    std::string Answer(const HttpRequest& request) const {
        if (request.method == "GET") {
            return HttpTestServer::Answer(200, "OK", ConfigDocument());
        }
        std::string result;
        if (request.body.find("<ReqXml") != std::string::npos) {
            // The payload is escaped inside the SOAP result, so the control has to unescape it:
            // the plug-in is expected to receive <requirements id="T7"/> after the declaration.
            result = "<ReqXmlResult>&lt;requirements id=&quot;T7&quot;/&gt;</ReqXmlResult>";
        } else if (request.body.find("<ScoreSysInfo") != std::string::npos) {
            // Group 71061 with index 0 is the cpu.name record, so after the exchange that record
            // and no other carries the score 42.
            result =
                "<ScoreSysInfoResult>&lt;system&gt;&lt;group id='71061' index='0'&gt;"
                "&lt;score&gt;42&lt;/score&gt;&lt;/group&gt;&lt;/system&gt;"
                "</ScoreSysInfoResult>";
        }
        return SoapAnswer(result);
    }

    // Locked because the server reads the flag while it answers, which happens outside the test's
    // own thread.
    void SetConfigBroken(bool broken) {
        std::lock_guard<std::mutex> lock(mutex_);
        config_broken_ = broken;
    }
    // Reaches the control with the next configuration document it fetches, so a call after a
    // successful start-up changes nothing for that session.
    void SetWebServiceHost(const std::string& host) {
        std::lock_guard<std::mutex> lock(mutex_);
        ws_host_ = host;
    }

    // One word per request the servers received: "config", or the operation posted, with the
    // report type of LoadXmlDoc ("LoadXmlDoc s").
    std::vector<std::string> Exchanges() const {
        std::vector<std::string> words;
        for (const HttpRequest& request : server_.Requests()) {
            if (request.method == "GET") {
                words.push_back("config");
            } else if (std::size_t type = request.body.find("<type>"); type != std::string::npos) {
                // The tag "<type>" is six characters long, so type + 6 is the position of the
                // report letter: "<type>s</type>" gives "LoadXmlDoc s".
                words.push_back("LoadXmlDoc " + request.body.substr(type + 6, 1));
            } else {
                // ScoreSysInfo is the fallback: a post with neither a type nor ReqXml is counted
                // as a score exchange.
                words.push_back(request.body.find("<ReqXml") != std::string::npos ? "ReqXml"
                                                                                  : "ScoreSysInfo");
            }
        }
        return words;
    }
    // Uses the same index as Exchanges, where 0 is the configuration fetch when start-up works at
    // once. An index past the end throws std::out_of_range instead of reading beyond the list.
    std::string BodyOf(std::size_t index) const { return server_.Requests().at(index).body; }

    // The plug-in calls a request makes, without those of the start-up.
    std::vector<std::string> RequestCalls() const {
        std::vector<std::string> found;
        for (const std::string& line : calls_.Lines()) {
            // Start-up lines are recognised by these two words anywhere in the line, so canned
            // requests and filters must not contain them.
            if (line.find("GetConfig") == std::string::npos &&
                line.find("SetConfig") == std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    testing::TempPrefix prefix_;
    testing::PluginCalls calls_;
    // Mutable because the const functions that answer a request lock it too.
    mutable std::mutex mutex_;
    bool config_broken_ = false;
    std::string ws_host_;
    // Declared last so that it is built after the state its handler reads and destroyed before it.
    // Moving it up would let a request meet members that are not there.
    HttpTestServer server_;
};

TEST_F(RequestsTest, SystemFilterKeywordChoosesTheDocument) {
    SetWebServiceHost(server_.Host());
    struct Case {
        const char* filter;
        const char* answer_start;
    };
    // The expected starts tell the three formats apart: both XML forms begin with a declaration,
    // but one writes utf-8 and the other UTF-8. An unknown keyword, here one in the wrong case,
    // falls back to the groups document just as an empty filter does.
    const Case cases[] = {
        {"json_ob", "{'group':[{'id':'71060'"},          // the JSON list
        {"xml_tam json_ob", "{'group':[{'id':'71060'"},  // JSON wins over xml_tam
        {"xml_tam", "<?xml version=\"1.0\" encoding=\"utf-8\"?><DetectedSystemInfo>"},
        {"JSON_OB",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><groups><group id='71060'>"},  // case
        {"", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><groups><group id='71060'>"},
    };
    testing::LogLines log;
    for (const Case& c : cases) {
        std::optional<std::string> answer = Requests::System("cfg", c.filter);
        ASSERT_TRUE(answer.has_value()) << c.filter;
        EXPECT_TRUE(answer->starts_with(c.answer_start)) << c.filter << ": " << *answer;
        EXPECT_TRUE(log.Has("DUMP", "Outgoing Buffer = " + *answer)) << c.filter;
        // The extra TAM line belongs to the answer in that format, so "xml_tam json_ob", which is
        // answered in JSON, must not produce it.
        EXPECT_EQ(log.Has("DUMP", "TAM = " + *answer), std::string(c.filter) == "xml_tam");
        // Every request detects again with its filter unchanged; its read replaces the records.
        EXPECT_EQ(RequestCalls().back(), std::string("detection.GetSystem ") + c.filter);
        // If reads were appended, two records each time, the count would be 4 after the second
        // case and 10 after the last.
        EXPECT_EQ(SystemInfo::Instance().Count(), 2u);
    }
    // The score exchange of each read landed in the snapshot.
    EXPECT_EQ(SystemInfo::Instance().Find("71061", 0).score, "42");
    EXPECT_EQ(log.Count("PATH", "Entering: CDetection::get_System"), 5);
}

TEST_F(RequestsTest, FailedStartUpIsRetriedByTheNextRequest) {
    SetWebServiceHost(server_.Host());
    SetConfigBroken(true);
    testing::LogLines log;
    // Comparing an optional with a string is true only when it holds a value, so a failed start-up
    // must give an empty string and not nullopt.
    EXPECT_EQ(Requests::System("cfg", ""), std::string());
    EXPECT_EQ(Requests::Value("cfg", "os.name"), std::string());
    EXPECT_EQ(Requests::Test("cfg", kRequest), std::string());
    EXPECT_FALSE(System::Instance().IsInitialized());
    // A failed start-up logs two errors, the missing setting and the exception it raised, so three
    // requests leave six lines.
    EXPECT_EQ(log.Texts("ERR"),
              (std::vector<std::string>{"Configuration setting analysis_lib not found.",
                                        "Caught exception: Configuration setting not found.",
                                        "Configuration setting analysis_lib not found.",
                                        "Caught exception: Configuration setting not found.",
                                        "Configuration setting analysis_lib not found.",
                                        "Caught exception: Configuration setting not found."}));

    // Nothing is reset here: the same session has to recover by itself once the document is whole.
    SetConfigBroken(false);
    EXPECT_TRUE(Requests::System("cfg", "json_ob")->starts_with("{'group':["));
    EXPECT_EQ(Requests::Value("cfg", "os.name"), "Debian");
    // Three failed start-ups and one that worked, never repeated afterwards.
    const std::vector<std::string> exchanges = Exchanges();
    EXPECT_EQ(std::count(exchanges.begin(), exchanges.end(), "config"), 4);
}

TEST_F(RequestsTest, ValueDetectsOnlyWhileTheSnapshotIsEmpty) {
    SetWebServiceHost(server_.Host());
    // The name is matched without regard to case, the next lookup goes by id, and an unknown name
    // gives an empty string. All three are served by one detection.
    EXPECT_EQ(Requests::Value("cfg", "OS.Name"), "Debian");
    EXPECT_EQ(Requests::Value("cfg", "71061"), "Ryzen");
    EXPECT_EQ(Requests::Value("cfg", "video.nosuch"), "");
    // The trailing blank is the separator before an empty filter.
    EXPECT_EQ(RequestCalls(), (std::vector<std::string>{"detection.GetSystem "}));
    Requests::System("cfg", "json_ob");
    // The snapshot left by System is enough for Value, so no third detection appears in the calls.
    EXPECT_EQ(Requests::Value("cfg", "os.name"), "Debian");
    EXPECT_EQ(RequestCalls(),
              (std::vector<std::string>{"detection.GetSystem ", "detection.GetSystem json_ob"}));
    EXPECT_EQ(SystemInfo::Instance().Count(), 2u);
}

TEST_F(RequestsTest, ASecondSystemRequestListsTheMachineOnceAndScoresItsOwnRead) {
    SetWebServiceHost(server_.Host());
    const std::string first = Requests::System("cfg", "json_ob").value();
    // Replaces the canned detection between two requests of one session, so anything left of the
    // first read shows up as the old value.
    calls_.Answer(
        "KVO_TEST_DETECTION_TEXT",
        "71060\tos\tname\t0\t\t\tDebian 13\t\r\n71061\tcpu\tname\t0\t\t\tEpyc\tEpyc 9\r\n");
    const std::string second = Requests::System("cfg", "json_ob").value();

    // "Debian 13" for "Debian" and "Epyc" for "Ryzen": the machine once, not twice
    EXPECT_EQ(second.size(), first.size() + 2) << second;
    EXPECT_EQ(second.find("Ryzen"), std::string::npos) << second;
    EXPECT_NE(second.find("'id':'71061','name':'cpu.name','index':'0','score':'42'"),
              std::string::npos)
        << second;
    // The second score exchange posts what the second read found.
    const std::vector<std::string> exchanges = Exchanges();
    // Exchanges yields one word per recorded request, so its last index is also the index of the
    // last body. The assertion makes sure that body is the score post.
    ASSERT_EQ(exchanges.back(), "ScoreSysInfo");
    const std::string posted = BodyOf(exchanges.size() - 1);
    EXPECT_NE(posted.find("Epyc 9"), std::string::npos) << posted;
    EXPECT_EQ(posted.find("Ryzen"), std::string::npos) << posted;
    EXPECT_EQ(Requests::Value("cfg", "os.name"), "Debian 13");
}

TEST_F(RequestsTest, ASecondTestRequestAnswersAndReportsItsOwnItemsOnly) {
    SetWebServiceHost(server_.Host());
    // Fills the analysis state with T7 and its items, which the second request must not show
    // again.
    Requests::Test("cfg", kRequest);
    // These results have no min block and no description, so the answer can only show those fields
    // empty if the values of the first test were dropped.
    calls_.Answer("KVO_TEST_ANALYSIS_RESULTS",
                  kDecl +
                      "<tests><test id='T8'><summary><rec><score>9</score><result>Fail</result>"
                      "</rec></summary><system><item id='71063' name='ram.size'><value>8"
                      "</value></item></system></test></tests>");
    const std::string request = kDecl + "<tests><test id='T8'><item id='os.name'/></test></tests>";
    const std::string answer = Requests::Test("cfg", request).value();

    EXPECT_TRUE(answer.starts_with("{'tests':[\r\n{'test':\r\n{'id':'T8',\r\n'description':'',"))
        << answer;
    EXPECT_NE(answer.find("'min':\r\n{'score':'',\r\n'result':''}"), std::string::npos) << answer;
    EXPECT_NE(answer.find("'name':'ram.size'"), std::string::npos) << answer;
    EXPECT_NE(answer.find("'name':'os.name'"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("cpu.name"), std::string::npos) << answer;  // the first test's items
    // The test report is the last post of a test request, so the last body is the one to look at.
    const std::string report = BodyOf(server_.Requests().size() - 1);
    EXPECT_NE(report.find("<test id=\"T8\">"), std::string::npos) << report;
    EXPECT_NE(report.find("name='ram.size'"), std::string::npos) << report;
    EXPECT_EQ(report.find("cpu.name"), std::string::npos) << report;
}

TEST_F(RequestsTest, TestReportsInOrderAndAnswersWithTheResults) {
    SetWebServiceHost(server_.Host());
    testing::LogLines log;
    std::optional<std::string> answer = Requests::Test("cfg", kRequest);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, AnalysisInfo::Instance().WriteJSON());
    EXPECT_TRUE(answer->starts_with("{'tests':[\r\n{'test':\r\n{'id':'T7',"));
    // The requested os.name, which the results lacked, is added from the snapshot.
    EXPECT_NE(answer->find("'name':'os.name',\r\n'value':'Debian',"), std::string::npos);
    EXPECT_TRUE(log.Has("DUMP", "Test JSON = " + *answer));

    // The order follows the data: the requirements are asked for before the analysis, and the
    // score exchange precedes the system report, which therefore carries the scores.
    EXPECT_EQ(Exchanges(),
              (std::vector<std::string>{"config", "LoadXmlDoc s", "ReqXml", "ScoreSysInfo",
                                        "LoadXmlDoc i", "LoadXmlDoc t"}));
    // The indexes below follow the list above: 1 is the session report, 2 the requirements, 4 the
    // system report and 5 the test report.
    const std::string session = System::Instance().WriteSessionXML();
    EXPECT_NE(BodyOf(1).find("<![CDATA[" + session + "]]>"), std::string::npos);
    EXPECT_NE(BodyOf(2).find("<data>T7</data>"), std::string::npos);
    EXPECT_NE(BodyOf(4).find("<![CDATA[" + SystemInfo::Instance().WriteSessionXML() + "]]>"),
              std::string::npos);
    EXPECT_NE(BodyOf(5).find("<![CDATA[" + AnalysisInfo::Instance().WriteSessionXML() + "]]>"),
              std::string::npos);
    EXPECT_TRUE(log.Has("DUMP", "xmlSession = " + session));
    EXPECT_TRUE(log.Has(
        "DUMP", ":::::::::::::::::::::xmlTest = " + AnalysisInfo::Instance().WriteSessionXML()));

    // The analysis plug-in gets the requirements first and the detected system second, and only
    // then is asked for the test. The request text reaches both plug-ins unchanged.
    EXPECT_EQ(RequestCalls(), (std::vector<std::string>{
                                  "analysis.SetRequirements " + kDecl + "<requirements id=\"T7\"/>",
                                  "detection.GetSystem " + kRequest,
                                  "analysis.SetSystem " + kDecl + SystemInfo::Instance().WriteXML(),
                                  "analysis.GetTest " + kRequest}));
}

TEST_F(RequestsTest, TestGoesOnWhenTheWebServiceCannotBeReached) {
    const testing::RefusingPort refusing;
    // Only the web service is out of reach. The configuration still comes from server_, so
    // start-up succeeds.
    SetWebServiceHost(refusing.Host());
    testing::LogLines log;
    std::optional<std::string> answer = Requests::Test("cfg", "not xml");
    ASSERT_TRUE(answer.has_value());
    // T7 comes from the canned results, since "not xml" names no test.
    EXPECT_TRUE(answer->starts_with("{'tests':[\r\n{'test':\r\n{'id':'T7',")) << *answer;
    // session, requirements, score exchange, system and test posts all failed and were skipped
    EXPECT_EQ(log.Count("ERR", "Caught exception: Can't send Internet request."), 5);
    const std::vector<std::string> calls = RequestCalls();
    ASSERT_FALSE(calls.empty());
    // Without an answer from the web service the plug-in is still called, with the bare
    // declaration as its requirements.
    EXPECT_EQ(calls.front(), "analysis.SetRequirements " + kDecl);
    EXPECT_EQ(calls.back(), "analysis.GetTest not xml");
}

TEST_F(RequestsTest, TestGoesOnWhenTheWebServiceRefusesTheReports) {
    HttpTestServer refusing([](const HttpRequest&) {
        return HttpTestServer::Answer(413, "Payload Too Large", "too large", "text/plain");
    });
    SetWebServiceHost(refusing.Host());
    testing::LogLines log;
    std::optional<std::string> answer = Requests::Test("cfg", kRequest);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with("{'tests':[\r\n{'test':\r\n{'id':'T7',")) << *answer;
    // session, requirements, score exchange, system and test posts: each refusal said as such
    EXPECT_EQ(log.Count("ERR",
                        "Caught exception: The web service refused the request: HTTP 413 Payload "
                        "Too Large"),
              5);
    // A refusal is a complete HTTP exchange, so this makes sure it is not also logged as a
    // delivery.
    EXPECT_EQ(log.Count("TRACE", "Successfully sent data."), 0);
    EXPECT_EQ(RequestCalls().front(), "analysis.SetRequirements " + kDecl);
}

// The requirements answer ends mid-way (the connection closes before the promised length): the
// requirements are missing, so the test is judged on none, and nothing leaks or breaks at exit.
TEST_F(RequestsTest, ARequirementsAnswerCutOffMidWayGivesATestWithoutRequirements) {
    HttpTestServer cutting([this](const HttpRequest& request) {
        if (request.body.find("<ReqXml") == std::string::npos) {
            return Answer(request);
        }
        const std::string whole = SoapAnswer(
            "<ReqXmlResult>&lt;requirements&gt;&lt;test id=&quot;T7&quot;&gt;</ReqXmlResult>");
        // Cuts inside the result, right after the opening requirements element. The closing
        // ReqXmlResult tag never arrives, which is what the "Couldn't find tags." error reports.
        return whole.substr(0, whole.find("&lt;test"));
    });
    SetWebServiceHost(cutting.Host());
    testing::LogLines log;
    const std::string answer = Requests::Test("cfg", kRequest).value();
    EXPECT_TRUE(log.Has("ERR", "Couldn't find tags."));
    EXPECT_EQ(RequestCalls().front(), "analysis.SetRequirements " + kDecl);
    EXPECT_TRUE(answer.starts_with("{'tests':[")) << answer;
}

TEST_F(RequestsTest, TestOfARequestWithoutTestAsksForAnEmptyId) {
    SetWebServiceHost(server_.Host());
    // "tests" as the first element, without a declaration, is not found
    Requests::Test("cfg", "<tests><test id='T7'/></tests>");
    const std::vector<std::string> exchanges = Exchanges();
    // Stops the test before index 2 is read from a shorter list.
    ASSERT_GE(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[2], "ReqXml");
    EXPECT_NE(BodyOf(2).find("<data></data>"), std::string::npos);
}

TEST_F(RequestsTest, TestFailsWithAnEmptyAnswerWhenThePluginRefuses) {
    SetWebServiceHost(server_.Host());
    testing::LogLines log;
    // Unlike a failed post, which is logged and skipped, an exception from a plug-in ends the
    // whole request, and its answer is an empty string.
    EXPECT_EQ(Requests::Test("cfg", "fail please"), std::string());
    EXPECT_TRUE(log.Texts("ERR").back().starts_with("Caught exception: "));
}

}  // namespace
}  // namespace kvo
