/*
 * Plays the main job with installed programs run as child processes, gathers what they print into
 * one record, and checks that record with gtest expectations. The service is started first, then
 * the module is registered and the service's key and address go into the registry. Only then does
 * the page script run, followed by the queries for the stored reports and the registry key. A
 * command that fails does not end the run: its output goes into the log, which the check expects
 * to be empty.
 */
#include "installed_main_job.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "process_runner.h"
#include "service_process.h"

namespace kvo::install::testing {

namespace fs = std::filesystem;
using kvo::service::testing::ProcessResult;
using kvo::service::testing::RunProcess;

namespace {

constexpr const char* kTestRequest =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><tests><test id=\"3d-game\"></test></tests>";

// Keeps the lines that hold a JSON object and drops the rest. With the last argument false, parse
// returns a discarded value instead of throwing on bad text, and is_object() is false for that
// value.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object())
            lines.push_back(parsed);
    }
    return lines;
}

}  // namespace

MainJobRun RunMainJob(const fs::path& bin, const fs::path& work) {
    MainJobRun run;
    const std::string kvo = (bin / "kvo").string();
    const std::string service_program = (bin / "kvo-service").string();
    const fs::path data = work / "service";
    const std::map<std::string, std::string> env = {{"KVO_PREFIX", (work / "prefix").string()}};
    // The output is returned even after a failure, so later steps carry on with whatever was
    // printed. The log names argv[1], so a call needs a program and at least one argument.
    const auto call = [&](const std::vector<std::string>& argv) {
        const ProcessResult result = RunProcess(argv, env);
        if (result.exit_code != 0)
            run.log += argv[1] + " failed: " + result.output + "\n";
        return result.output;
    };

    // No --plugins: the service serves the plug-ins installed beside it.
    kvo::service::testing::ServiceProcess service(service_program, data, "",
                                                  (work / "service.log").string());
    call({kvo, "regsvr", "/s"});  // no module: the installed one
    const std::string key = call({service_program, "key", "--data", data.string()});
    call({kvo, "reg", "add", "HKLM\\software\\Kelvora", "/v", "SetupKey", "/d",
          key.substr(0, key.find('\n')), "/f"});
    call({kvo, "reg", "add", "HKLM\\software\\Kelvora", "/v", "ConfigHost", "/d", service.host(),
          "/f"});

    const fs::path page = work / "page.jsonl";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script command reads it.
    std::ofstream(page) << nlohmann::json::array({"get", "System", "json_ob"}).dump() << "\n"
                        << nlohmann::json::array({"get", "Value", "os.name"}).dump() << "\n"
                        << nlohmann::json::array({"get", "Test", kTestRequest}).dump() << "\n";
    for (const auto& line : JsonLines(call({kvo, "script", page.string()}))) {
        // A line without "hr" counts as failed through the -1 default. A failed call adds no
        // entry, so later answers would move down one place.
        if (line.contains("result") && line["result"].is_string() && line.value("hr", -1) == 0)
            run.answers.push_back(line["result"]);
    }
    for (const auto& report :
         JsonLines(call({service_program, "reports", "--data", data.string()})))
        run.report_types.push_back(report.value("type", "?"));
    run.installation = call({kvo, "reg", "query", "HKLM\\software\\Kelvora"});
    if (service.Stop() != 0)
        run.log += "kvo-service did not stop cleanly\n";
    return run;
}

void ExpectMainJobDone(const MainJobRun& run, const fs::path& prefix_lib) {
    EXPECT_EQ(run.log, "");
    // Stops this function before the indexing below when an answer is missing; the three answers
    // match the three lines of the page script.
    ASSERT_EQ(run.answers.size(), 3u) << run.log;
    EXPECT_TRUE(run.answers[0].starts_with("{'group':[")) << run.answers[0];
    EXPECT_NE(run.answers[0].find("'id':'71060'"), std::string::npos) << "no operating system";
    EXPECT_FALSE(run.answers[1].empty());
    EXPECT_NE(run.answers[2].find("'id':'3d-game'"), std::string::npos) << run.answers[2];
    // The order matters as well as the set: one report each of s, i and t, as the service lists
    // them.
    EXPECT_EQ(run.report_types, (std::vector<std::string>{"s", "i", "t"}));
    EXPECT_NE(run.installation.find(prefix_lib.string()), std::string::npos) << run.installation;
    EXPECT_TRUE(fs::exists(prefix_lib / "libkvo_analysis.so"));
    EXPECT_TRUE(fs::exists(prefix_lib / "libkvo_detection.so"));
}

}  // namespace kvo::install::testing
