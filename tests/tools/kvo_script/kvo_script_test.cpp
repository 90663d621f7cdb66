// kvo script runs a page's script in one process against one control, created through the
// registry from its ProgID; the control starts its session against a loopback configuration
// server and web service and answers with what the test plug-ins report.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "registry/winreg.h"
#include "support/http_test_server.h"
#include "support/plugin_calls.h"
#include "support/plugin_session.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kvo::testing {

namespace {

const std::string kRequest = kDecl + "<tests><test id='T7'><item id='cpu.name'/></test></tests>";

struct Outcome : ProgramRun {
    std::vector<nlohmann::json> Lines() const {
        std::vector<nlohmann::json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(nlohmann::json::parse(line));  // stdout holds nothing else
        }
        return lines;
    }
};

class KvoScript : public ::testing::Test {
  protected:
    KvoScript() : server_([this](const HttpRequest& request) { return Answer(request); }) {
        calls_.Answer("KVO_TEST_DETECTION_TEXT", kDetection);
        calls_.Answer("KVO_TEST_ANALYSIS_RESULTS", kResults);
        WriteInstallation();
    }

    std::string Answer(const HttpRequest& request) const {
        if (request.method == "GET") {
            return HttpTestServer::Answer(
                200, "OK",
                PluginConfigDocument(KVO_TEST_DETECTION_PATH, KVO_TEST_ANALYSIS_PATH,
                                     server_.Host()));
        }
        std::string result;
        if (request.body.find("<ReqXml") != std::string::npos) {
            result = "<ReqXmlResult>&lt;requirements id=&quot;T7&quot;/&gt;</ReqXmlResult>";
        }
        return SoapAnswer(result);
    }

    void WriteInstallation() {
        WritePluginInstallation(server_.Host(), prefix_.path(), KVO_TEST_DETECTION_PATH);
    }

    // Runs kvo with the arguments as a shell reads them from a command line.
    static Outcome Kvo(const std::string& args, const std::string& input = "") {
        return Outcome{RunProgram(
            {"/bin/sh", "-c", std::string("'") + KVO_PROGRAM_PATH + "' " + args}, input)};
    }

    void Register() {
        Outcome run = Kvo(std::string("regsvr '") + KVO_MODULE_PATH + "'");
        ASSERT_EQ(run.status, 0) << run.err;
    }

    TempPrefix prefix_;
    PluginCalls calls_;
    HttpTestServer server_;
};

TEST_F(KvoScript, RunsSystemValueAndTestRequestsInOneProcess) {
    Register();
    // The second System read passes a number, which reaches the detection as its text.
    const std::string script[] = {
        R"(["put","ConfigID","cfg"])", R"(["get","System","json_ob"])",
        R"(["get","Value","71061"])",  nlohmann::json::array({"get", "Test", kRequest}).dump(),
        R"(["get","System",5])",       R"(["get","Present","os.name"])",
        R"(["get","ConfigID"])",
    };
    std::string input;
    for (const std::string& line : script) {
        input += line + "\n";
    }
    Outcome run = Kvo("--debug script", input);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<nlohmann::json> lines = run.Lines();
    ASSERT_EQ(lines.size(), std::size(script)) << run.out;
    for (const auto& line : lines) {
        EXPECT_EQ(line["hr"], 0) << line;
    }
    EXPECT_TRUE(lines[0]["result"].is_null());
    EXPECT_TRUE(lines[1]["result"].get<std::string>().starts_with("{'group':[{'id':'71060'"))
        << lines[1];
    EXPECT_EQ(lines[2]["result"], "Ryzen");
    EXPECT_TRUE(
        lines[3]["result"].get<std::string>().starts_with("{'tests':[\r\n{'test':\r\n{'id':'T7',"))
        << lines[3];
    EXPECT_TRUE(lines[4]["result"].get<std::string>().starts_with("<?xml"));
    EXPECT_EQ(lines[5]["result"], 0);
    EXPECT_EQ(lines[6]["result"], "cfg");

    // One process, one session: the configuration was fetched once, and the plug-ins saw the
    // requests in order.
    std::size_t configs = 0;
    for (const HttpRequest& request : server_.Requests()) {
        configs += request.method == "GET" ? 1 : 0;
    }
    EXPECT_EQ(configs, 1u);
    std::vector<std::string> detections;
    for (const std::string& line : calls_.Lines()) {
        if (line.starts_with("detection.GetSystem")) {
            detections.push_back(line);
        }
    }
    EXPECT_EQ(detections,
              (std::vector<std::string>{"detection.GetSystem json_ob", "detection.GetSystem 5"}));
    // The control was released before the host ended.
    EXPECT_NE(run.err.find("Exiting: CDetection::FinalRelease"), std::string::npos);
}

TEST_F(KvoScript, GetPrintsOnePropertyAndTakesThePagesParameters) {
    Register();
    Outcome run = Kvo("get ConfigID --param ConfigID=from-page");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "from-page\n");
    run = Kvo("--param configid=p get Value os.name");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Debian\n");
}

TEST_F(KvoScript, RegsvrTakesTheSwitchesOfRegsvr32) {
    const std::string module = std::string(" '") + KVO_MODULE_PATH + "'";
    struct Row {
        std::string args;
        int status;
        std::string out;
        bool registered;  // afterwards
        const char* why;
    };
    const Row rows[] = {
        {"regsvr /s" + module, 0, "", true, "/s registers and says nothing"},
        {"regsvr /U /S" + module, 0, "", false, "either order and case, silent unregistration"},
        {"regsvr -s" + module, 0, "", true, "a dash as the switch mark"},
        {"regsvr -u" + module, 0,
         std::string("DllUnregisterServer in ") + KVO_MODULE_PATH + " succeeded.\n", false,
         "without /s the result is told"},
        {"regsvr /x" + module, 2, "", false, "a switch regsvr does not know"},
        {"regsvr /s", 2, "", false, "a switch without the module"},
    };
    for (const Row& row : rows) {
        Outcome run = Kvo(row.args);
        EXPECT_EQ(run.status, row.status) << row.why << "\n" << run.err;
        EXPECT_EQ(run.out, row.out) << row.why;
        EXPECT_EQ(Kvo("get ConfigID").status, row.registered ? 0 : 1) << row.why;
    }
}

TEST_F(KvoScript, FaultsAreMessagesWithStatusOne) {
    struct Fault {
        const char* args;
        const char* input;
        const char* message;
    };
    const Fault before[] = {
        {"script", "[\"get\",\"ConfigID\"]\n", "is not registered"},
        {"get ConfigID", "", "is not registered"},
    };
    for (const Fault& f : before) {
        Outcome run = Kvo(f.args, f.input);
        EXPECT_EQ(run.status, 1) << f.args;
        EXPECT_NE(run.err.find(f.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    Register();
    const Fault after[] = {
        {"script", "[\"get\",\"Nothing\"]\n", "line 1: the control has no member 'Nothing'"},
        {"script", "[\"put\",\"ConfigID\",\"x\"]\nnot json\n", "line 2: not a JSON array"},
        {"script", "[\"jump\",\"ConfigID\"]\n", "unknown verb 'jump'"},
        {"script", "[\"put\",\"ConfigID\"]\n", "needs the new value"},
        {"script", "[\"call\",\"Init\",{},1]\n", "neither text, number, boolean nor null"},
        {"get Nothing", "", "no member 'Nothing'"},
    };
    for (const Fault& f : after) {
        Outcome run = Kvo(f.args, f.input);
        EXPECT_EQ(run.status, 1) << f.input;
        EXPECT_NE(run.err.find(f.message), std::string::npos) << run.err;
    }
    // A line the control refuses is an answer, not a fault: its HRESULT is reported.
    Outcome refused = Kvo("script", "[\"get\",\"System\",null]\n");
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(refused.Lines().at(0)["hr"], static_cast<std::int32_t>(0x80020005u));
}

}  // namespace

}  // namespace kvo::testing
