// A page script run by the kvo host against the control, which starts its session from a
// running kvo-service: configuration document, signed setup program, score exchange,
// requirements and the three reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "service_process.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::RunProcess;

// Both program paths, like the module and plug-in paths below, are macros set by the build, so the
// tests run the binaries of that build.
const std::string kKvo = KVO_HOST_PROGRAM;
const std::string kService = KVO_SERVICE_PROGRAM;

// Each test gets a fresh installation prefix and a service of its own with an empty data folder,
// so the registry and the stored reports hold what that one test caused.
class ServiceE2eTest : public ::testing::Test {
  protected:
    // The service is a member and so is constructed before this body runs, which is why its host
    // can be put in the registry here. The setup key and the host have to be stored before a
    // script runs, since the page's session is started from them.
    ServiceE2eTest()
        : data_(dir_.path() / "data"),
          prefix_(dir_.path() / "prefix"),
          service_(kService, data_, KVO_PLUGIN_DIR, (dir_.path() / "service.log").string()) {
        Kvo({"regsvr", KVO_MODULE});
        const std::string key = RunProcess({kService, "key", "--data", data_.string()}).output;
        // The key is the first line of the output: "abc\n" has its line end at 3 and gives "abc".
        // Without a line end, find returns npos and the whole output is taken.
        Kvo({"reg", "add", "HKLM\\software\\Kelvora", "/v", "SetupKey", "/d",
             key.substr(0, key.find('\n')), "/f"});
        Kvo({"reg", "add", "HKLM\\software\\Kelvora", "/v", "ConfigHost", "/d", service_.host(),
             "/f"});
    }

    // Puts the program and the prefix in front, so {"regsvr", m} runs as kvo --prefix <prefix>
    // regsvr m. A failing exit code marks the test as failed but still returns the result, because
    // the fatal ASSERT macros cannot be used in a function that returns a value.
    ProcessResult Kvo(std::vector<std::string> args) {
        args.insert(args.begin(), {kKvo, "--prefix", prefix_.string()});
        ProcessResult result = RunProcess(args);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return result;
    }

    // Runs the script lines and returns the "result" of each call's JSON line.
    std::vector<std::string> Script(const std::vector<nlohmann::json>& calls) {
        const fs::path file = dir_.path() / "page.jsonl";
        std::ofstream out(file);
        // Three strings in braces become a JSON array, so a call is written as ["get","System",""]
        // on a line of its own.
        for (const auto& call : calls)
            out << call.dump() << '\n';
        // The file must be closed before the host starts, or lines still in the stream's buffer
        // would be missing from the script.
        out.close();
        const ProcessResult run =
            RunProcess({kKvo, "--prefix", prefix_.string(), "script", file.string()});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        std::vector<std::string> results;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            // With exceptions turned off, a line that is not JSON gives a discarded value, which
            // is no object, so other output of the host is skipped.
            const auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("result")) {
                EXPECT_EQ(parsed["hr"], 0) << line;
                results.push_back(parsed["result"].get<std::string>());
            }
        }
        return results;
    }

    // Declared first because the paths below are built from it, and destroyed last, after the
    // service that uses the folder.
    kvo::testing::TempDir dir_;
    fs::path data_;
    fs::path prefix_;
    testing::ServiceProcess service_;
};

TEST_F(ServiceE2eTest, APageScriptIsAnsweredFromTheService) {
    const auto results = Script({
        {"get", "System", ""},
        {"get", "Test",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><tests><test id=\"3d-game\"></test></tests>"},
    });
    ASSERT_EQ(results.size(), 2u);

    // The installation the configuration setup made, recorded in the registry.
    EXPECT_TRUE(fs::exists(prefix_ / "lib" / "libkvo_analysis.so"));
    EXPECT_TRUE(fs::exists(prefix_ / "lib" / "libkvo_detection.so"));
    const std::string installed = Kvo({"reg", "query", "HKLM\\software\\Kelvora"}).output;
    EXPECT_NE(installed.find((prefix_ / "lib").string()), std::string::npos) << installed;
    EXPECT_NE(installed.find("run"), std::string::npos) << installed;

    // The score exchange gave the operating system a catalogue id.
    const std::string& system = results[0];
    const auto os = system.find("<group id='71060'>");
    ASSERT_NE(os, std::string::npos) << system;
    // The search is narrowed to this one group, so a catalogue id in another group cannot satisfy
    // the check.
    const std::string os_group = system.substr(os, system.find("</group>", os) - os);
    EXPECT_NE(os_group.find("<cid>OS-"), std::string::npos) << os_group;

    // The test was judged against the catalogue's requirements.
    const std::string& test = results[1];
    EXPECT_NE(test.find("'id':'3d-game'"), std::string::npos) << test;
    EXPECT_NE(test.find("A 64-bit operating system"), std::string::npos) << test;
    EXPECT_NE(test.find("'id':'71063'"), std::string::npos) << test;

    // The session, system and test reports arrived in that order, from one session.
    const ProcessResult stored = RunProcess({kService, "reports", "--data", data_.string()});
    std::vector<nlohmann::json> reports;
    std::istringstream lines(stored.output);
    for (std::string line; std::getline(lines, line);)
        reports.push_back(nlohmann::json::parse(line));
    // Fatal, because the checks below index three reports.
    ASSERT_EQ(reports.size(), 3u) << stored.output;
    EXPECT_EQ(reports[0]["type"], "s");
    EXPECT_EQ(reports[1]["type"], "i");
    EXPECT_EQ(reports[2]["type"], "t");
    const std::string session = reports[0]["session_id"];
    EXPECT_EQ(session.size(), 32u);
    EXPECT_EQ(reports[1]["session_id"], session);
    EXPECT_EQ(reports[2]["session_id"], session);
    EXPECT_EQ(reports[2]["test_id"], "3d-game");
    EXPECT_FALSE(reports[1]["records"].empty());
}

}  // namespace
}  // namespace kvo::service
