// The commonest set-up mistakes, each tried through the kvo host as a new user would: every one
// ends with the status of its class and names its cause on standard error, against the real
// kvo-service (or none at all), the control and its plug-ins.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service_process.h"
#include "session/minisign_key.h"
#include "support/child_process.h"
#include "support/refusing_port.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using kvo::testing::ProgramRun;
using kvo::testing::RunProgram;

const std::string kKvo = KVO_HOST_PROGRAM;
const std::string kService = KVO_SERVICE_PROGRAM;
// Carries the XML declaration and names a test the service holds, so it is the request that
// succeeds once the installation is right.
const std::string kRequest = "<?xml version=\"1.0\"?><tests><test id=\"3d-game\"></test></tests>";

// One service process lives as long as the test, while the client's prefix can be rebuilt by
// Install as often as needed. The mistakes therefore lie in the installation values and not in a
// service started differently.
class BrokenSetupTest : public ::testing::Test {
  protected:
    BrokenSetupTest() : data_(dir_.path() / "data"), service_(kService, data_, KVO_PLUGIN_DIR) {}

    // A fresh prefix holding the registered control and these installation values alone.
    void Install(const std::vector<std::pair<std::string, std::string>>& values) {
        // Values of the previous set-up must not survive: a SetupKey left behind would hide the
        // "no SetupKey" mistake. A prefix that does not exist yet is no error for remove_all.
        fs::remove_all(prefix_);
        ASSERT_EQ(Kvo({"regsvr", "/s", KVO_MODULE}).status, 0);
        for (const auto& [name, text] : values) {
            ASSERT_EQ(
                Kvo({"reg", "add", "HKLM\\software\\Kelvora", "/v", name, "/d", text, "/f"}).status,
                0);
        }
    }

    ProgramRun Kvo(std::vector<std::string> args, const std::string& input = "") {
        // Puts the program and its prefix in front, so {"script"} runs as kvo --prefix PREFIX
        // script. The arguments are taken by value because they are changed here.
        args.insert(args.begin(), {kKvo, "--prefix", prefix_.string()});
        return RunProgram(args, input);
    }

    std::string ServiceKey() {
        // Asks the service program for the key in the same data directory the running service
        // uses, so the two match. Only the first line is kept, without its line break.
        const std::string key = RunProgram({kService, "key", "--data", data_.string()}).out;
        return key.substr(0, key.find('\n'));
    }

    kvo::testing::TempDir dir_;
    fs::path data_;
    fs::path prefix_ = dir_.path() / "prefix";
    // Declared after dir_ and data_, because members are built in this order and the service is
    // started with the data directory.
    testing::ServiceProcess service_;
};

TEST_F(BrokenSetupTest, EachMistakeEndsWithItsClassAndNamesItsCause) {
    kvo::testing::SilentPort silent;
    kvo::testing::MinisignKey other_service;
    struct SetUp {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;
        int status;
        std::string cause;
    };
    // Each row differs in its installation values alone, and the expected status tells the classes
    // of mistake apart. Both SetupKey mistakes share status 5.
    const SetUp setups[] = {
        {"the service is not running",
         {{"ConfigHost", "127.0.0.1:1"}},
         3,
         "can't reach the configuration host 127.0.0.1:1: connection refused"},
        {"no SetupKey",
         {{"ConfigHost", service_.host()}},
         5,
         "no SetupKey is installed: kvo reg add 'HKLM\\software\\Kelvora' /v SetupKey /d "
         "\"$(kvo-service key)\""},
        {"the SetupKey of another service",
         {{"ConfigHost", service_.host()}, {"SetupKey", other_service.PublicKeyLine()}},
         5,
         "the setup program is signed with another key than SetupKey"},
        {"a configuration host that is no service of ours",
         {{"ConfigHost", service_.host() + "/elsewhere"}},
         7,
         "the configuration host " + service_.host() + " answered HTTP 404 Not Found"},
        {"a service that accepts and never answers",
         {{"ConfigHost", silent.Host()}, {"DocumentDeadline", "0.5"}},
         4,
         "no answer from " + silent.Host() + " within 0.5 s (DocumentDeadline)"},
    };
    struct Way {
        std::vector<std::string> args;
        std::string input;
        std::string says;  // what the cause follows on standard error
    };
    // The same cause must appear whichever command meets it; only the prefix differs, and a script
    // also names the line that failed.
    const Way ways[] = {
        {{"script"}, "[\"get\",\"Value\",\"os.name\"]\n", "kvo script: line 1: "},
        {{"get", "Value", "os.name"}, "", "kvo get: "},
        {{"test", "3d-game"}, "", "kvo test: "},
    };
    for (const SetUp& setup : setups) {
        // One installation serves all three commands, so five set-ups make fifteen runs. The
        // half-second deadline of the silent host keeps its three runs short.
        Install(setup.values);
        for (const Way& way : ways) {
            const ProgramRun run = Kvo(way.args, way.input);
            EXPECT_EQ(run.status, setup.status) << setup.what << ", " << way.args[0] << "\n"
                                                << run.err;
            // Searches for prefix and cause as one string, so the cause has to follow the
            // command's name directly. Other output before or after it is allowed.
            EXPECT_NE(run.err.find(way.says + setup.cause), std::string::npos)
                << setup.what << ", " << way.args[0] << "\n"
                << run.err;
        }
    }
}

// With the installation in order, a test request that the service cannot answer says why.
TEST_F(BrokenSetupTest, ATestTheServiceDoesNotHoldIsNamedWithTheTestsItHolds) {
    Install({{"ConfigHost", service_.host()}, {"SetupKey", ServiceKey()}});
    struct Row {
        std::string request;
        std::string cause;
    };
    // The first row misspells the id of a test the service holds, and the second has a valid id
    // but no declaration, so each reaches a different message under the same status.
    const Row rows[] = {
        {"<?xml version=\"1.0\"?><tests><test id=\"3d-gmae\"></test></tests>",
         "no test '3d-gmae'; known tests: 3d-game, office-suite, photo-editor"},
        {"<tests><test id=\"3d-game\"></test></tests>",
         "the test request has no XML declaration: begin it with <?xml version=\"1.0\"?>"},
    };
    for (const Row& row : rows) {
        // dump() turns the XML into a JSON string with its quotes escaped, as id=\"3d-game\", so
        // the request stays one argument on one script line.
        const std::string call = "[\"get\",\"Test\"," + nlohmann::json(row.request).dump() + "]\n";
        const ProgramRun run = Kvo({"script"}, call);
        EXPECT_EQ(run.status, 9) << row.request << "\n" << run.err;
        EXPECT_NE(run.err.find("kvo script: line 1: " + row.cause), std::string::npos) << run.err;
    }
    // The counter-check: a known test with a declaration, sent the same way through the same
    // installation, ends with 0, so the failures above come from the requests themselves.
    const ProgramRun known =
        Kvo({"script"}, "[\"get\",\"Test\"," + nlohmann::json(kRequest).dump() + "]\n");
    EXPECT_EQ(known.status, 0) << known.err;
}

}  // namespace
}  // namespace kvo::service
