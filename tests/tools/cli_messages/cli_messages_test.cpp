// Every message and exit status of the command-line programs that a user meets, one table: the
// command line, its exit status, what standard error must say and standard output must be.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/refusing_port.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kvo::testing::RunProgram;

// Compared by content with Row::out, so it must be a text that no row expects as real output; an
// empty text would not do, since that demands empty output.
constexpr const char* kAnyOutput = "\x01";  // standard output is not checked

struct Row {
    std::vector<std::string> args;  // the program first
    std::string input;
    int status;
    // A part standard error must hold ("" for nothing at all); one that ends in a line feed is
    // the last line, as a message under a usage is.
    std::string err;
    std::string out;  // the whole of standard output, or kAnyOutput
    const char* why;
};

class CliMessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(existing_);
        // The text is longer than an ELF header, so the loader gets as far as judging the header
        // and reports it invalid; a very short file would be reported as too short instead.
        kvo::testing::WriteFileText(text_, std::string(200, 'x'));
        // Set explicitly because the mode of a new folder depends on the umask, and a test below
        // compares it exactly.
        fs::permissions(existing_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    void Check(const Row& row) {
        const auto run = RunProgram(row.args, row.input);
        EXPECT_EQ(run.status, row.status) << row.why << "\n" << run.err;
        if (row.err.empty()) {
            EXPECT_EQ(run.err, "") << row.why;
        } else if (row.err.back() == '\n') {
            EXPECT_TRUE(run.err.ends_with(row.err)) << row.why << "\n" << run.err;
        } else {
            EXPECT_NE(run.err.find(row.err), std::string::npos) << row.why << "\n" << run.err;
        }
        if (row.out != kAnyOutput) {
            EXPECT_EQ(run.out, row.out) << row.why;
        }
    }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    kvo::testing::TempDir dir_;
    const std::string prefix_ = (dir_.path() / "prefix").string();
    // Never created, so commands given this path meet a missing file or folder.
    const std::string missing_ = (dir_.path() / "missing").string();
    const fs::path existing_ = dir_.path() / "existing";
    const std::string text_ = (dir_.path() / "text.so").string();  // a file, but no library
};

TEST_F(CliMessagesTest, EachFaultIsNamedWithItsStatus) {
    const std::string kvo = KVO_TOOL;
    const std::string service = KVO_SERVICE;
    const std::string data = existing_.string();
    const kvo::testing::RefusingPort taken;
    const std::string busy = taken.Host();
    // A prefix with the control registered, and one whose module went after it was registered.
    const std::string registered = (dir_.path() / "registered").string();
    ASSERT_EQ(RunProgram({kvo, "--prefix", registered, "regsvr", "/s", KVO_MODULE_PATH}).status, 0);
    const std::string gone = (dir_.path() / "gone").string();
    const std::string module = (dir_.path() / "Mardle_kvox.so").string();
    fs::copy_file(KVO_MODULE_PATH, module);
    ASSERT_EQ(RunProgram({kvo, "--prefix", gone, "regsvr", "/s", module}).status, 0);
    fs::remove(module);
    const std::string malformed = (dir_.path() / "tests.xml").string();
    kvo::testing::WriteFileText(malformed, "<tests>\n<test id=\"a\">\n<item id=\"1\"/\n</tests>\n");
    const Row rows[] = {
        {{kvo, "--version"}, "", 0, "", kAnyOutput, "kvo's version"},
        {{kvo, "version", missing_},
         "",
         1,
         "kvo version: " + missing_ + ": no such file\n",
         "",
         "a plug-in file that is not there"},
        {{kvo, "regsvr", missing_ + ".so"},
         "",
         1,
         "kvo regsvr: cannot load " + missing_ + ".so: " + missing_ +
             ".so: cannot open shared object file: No such file or directory\n",
         "",
         "dlopen's reason for a module"},
        {{kvo, "regsvr", text_},
         "",
         1,
         text_ + ": invalid ELF header",
         "",
         "a file that is no library"},
        {{kvo, "detect", missing_ + ".so"},
         "",
         1,
         "cannot open shared object file",
         "",
         "dlopen's reason for a plug-in"},
        {{kvo, "show", missing_},
         "",
         1,
         "kvo show: cannot read " + missing_ + ": No such file or directory\n",
         "",
         "an answers file that is not there"},
        {{kvo, "show"},
         "no json\n",
         1,
         "kvo show: line 1 is no answer of kvo script\n",
         "",
         "a line that is no answer"},
        {{kvo, "--prefix", prefix_, "get", "System", "json_ob"},
         "",
         1,
         "register it with 'kvo regsvr MODULE'",
         "",
         "no control registered"},
        {{kvo, "--prefix", prefix_, "reg", "query", "HKLM\\software\\Kelvora", "/v", "Missing"},
         "",
         1,
         "kvo reg: the registry key HKEY_LOCAL_MACHINE\\software\\Kelvora was not found\n",
         "",
         "a missing key is named, and nothing is printed before its error"},
        {{kvo, "--prefix", registered, "reg", "query", "HKCR\\Mardle.Detection_KVOX", "/v",
          "Nosuch"},
         "",
         1,
         "kvo reg: the value Nosuch was not found under HKEY_CLASSES_ROOT\\Mardle.Detection_KVOX\n",
         "",
         "a missing value is named with its key"},
        {{kvo, "--prefix", gone, "get", "Value", "os.name"},
         "",
         1,
         "kvo get: the control's module " + module +
             " is gone; register the module where it now is with 'kvo regsvr MODULE'\n",
         "",
         "a registered module that went away"},
        {{kvo, "--prefix", registered, "--param", "Foo=1", "get", "ConfigID"},
         "",
         2,
         "kvo get: the control reads no parameter 'Foo' (it reads ConfigID)\n",
         "",
         "a parameter the control never reads"},
        {{kvo, "--prefix", registered, "script"},
         "[\"get\",\"Value\"]\n",
         1,
         "kvo script: line 1: Value failed (DISP_E_BADPARAMCOUNT 0x8002000E): its argument is "
         "missing\n",
         kAnyOutput,
         "a call without its argument says so"},
        {{kvo, "version", KVO_ANALYSIS_PATH},
         "",
         0,
         "",
         "1.0.0.1\n",
         "a plug-in's version as the control reads it"},
        {{kvo, "nosuch"}, "", 2, "kvo: unknown command 'nosuch'", "", "an unknown command"},
        {{kvo, "--frobnicate"},
         "",
         2,
         "kvo: unknown option '--frobnicate'; see 'kvo --help'\n",
         "",
         "an unknown option is no command"},
        {{kvo, "reg"}, "", 2, "kvo reg: an operation is needed\n", "", "usage, then the message"},
        {{service, "--frobnicate"},
         "",
         2,
         "kvo-service: unknown option --frobnicate; see 'kvo-service --help'\n",
         "",
         "a short usage error"},
        {{service, "--version"}, "", 0, "", kAnyOutput, "kvo-service's version"},
        {{KVO_BRIDGE, "--version"}, "", 0, "", kAnyOutput, "kvo-bridge's version"},
        {{KVO_BRIDGE, "--help"}, "", 0, "", kAnyOutput, "kvo-bridge's usage"},
        {{KVO_BRIDGE}, "", 1, "only the kvo bridge extension", "", "kvo-bridge started by hand"},
        {{service, "reports", "--data", missing_},
         "",
         1,
         "kvo-service: no data folder " + missing_ + "; kvo-service makes it when it first starts",
         "",
         "reports without a data folder"},
        {{service, "tests", "--data", missing_},
         "",
         1,
         "no data folder",
         "",
         "tests without a data folder"},
        {{service, "key", "--data", missing_},
         "",
         1,
         "no data folder",
         "",
         "key without a data folder"},
        {{service, "key", "--data", data},
         "",
         1,
         "kvo-service: no signing key in " + data +
             " yet; kvo-service makes it when it first "
             "starts: run 'kvo-service --data " +
             data + "' once, then ask again",
         "",
         "key without a key says how to make one"},
        {{service, "token", "--data", missing_},
         "",
         1,
         "kvo-service: no data folder " + missing_ + "; kvo-service makes it when it first starts",
         "",
         "token without a data folder makes none"},
        {{service, "import", "tests", missing_ + ".xml", "--data", data},
         "",
         1,
         "kvo-service: cannot read " + missing_ + ".xml: No such file or directory\n",
         "",
         "a catalogue file that is not there, with the reason"},
        {{service, "import", "tests", malformed, "--data", data},
         "",
         1,
         "kvo-service: " + malformed + ": Malformed XML document: line 3: ",
         "",
         "malformed XML, with its line"},
        {{service, "--plugins", missing_, "--listen", busy, "--data",
          (dir_.path() / "serving").string()},
         "",
         1,
         "kvo-service: warning: the plug-in folder " + missing_ + " is missing",
         kAnyOutput,
         "a plug-in folder that is not there"},
        {{service, "reports", "--data", data},
         "",
         1,
         "no database in " + data,
         "",
         "reports without a database"},
        {{service, "import", "tests", "--data", data},
         "",
         2,
         "kvo-service: import tests needs the FILE to import",
         "",
         "import without FILE"},
        {{service, "import", "--data", data},
         "",
         2,
         "import takes tests or scores",
         "",
         "import without what"},
        {{service, "webhook", "add", "http://127.0.0.1:1/h", "--data", data},
         "",
         2,
         "kvo-service: webhook add takes a URL and --events change,shared-id,test-outcome",
         "",
         "webhook add without its events"},
        {{service, "webhook", "add", "http://127.0.0.1:1/h", "--events", "change,chnage", "--data",
          data},
         "",
         2,
         "test-outcome, comma-separated, not \"chnage\"",
         "",
         "a misspelt event"},
        {{service, "webhook", "add", "https://127.0.0.1/h", "--events", "change", "--data", data},
         "",
         2,
         "a webhook URL is http://HOST[:PORT][/PATH], not \"https://127.0.0.1/h\"",
         "",
         "a URL the client cannot post to"},
        {{service, "webhook", "remove", "first", "--data", data},
         "",
         2,
         "webhook remove takes a webhook's id",
         "",
         "webhook remove without an id"},
        {{service, "reports", "--type", "x", "--data", data},
         "",
         2,
         "--type takes s (sessions), i (systems) or t (tests), not \"x\"",
         "",
         "a bad type"},
        {{service, "reports", "--since", "yesterday", "--data", data},
         "",
         2,
         "--since needs a UTC time such as 2026-12-24",
         "",
         "a bad time"},
        {{service, "reports", "--limit", "0", "--data", data},
         "",
         2,
         "--limit needs a positive number",
         "",
         "a bad limit"},
        {{service, "--listen", busy, "--data", (dir_.path() / "serving").string()},
         "",
         1,
         "Can't listen on " + busy + ": bind: Address already in use",
         kAnyOutput,
         "a port another program holds: address, port and the system's reason"},
        {{service, "--data", "/proc/self/kvo"},
         "",
         1,
         "kvo-service: cannot use the data folder /proc/self/kvo: No such file or directory",
         "",
         "a data folder that cannot be made"},
    };
    for (const Row& row : rows) {
        Check(row);
    }
    // The reading commands made nothing and changed no mode.
    EXPECT_FALSE(fs::exists(missing_));
    EXPECT_TRUE(fs::is_empty(existing_));
    EXPECT_EQ(fs::status(existing_).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The calls of a control that fail: every answer printed, the failure named in hex with its
// name, exit status 1.
TEST_F(CliMessagesTest, FailedCallsNameTheirHresult) {
    ASSERT_EQ(RunProgram({KVO_TOOL, "--prefix", prefix_, "regsvr", "/s", KVO_MODULE_PATH}).status,
              0);
    const std::string kvo = KVO_TOOL;
    const Row rows[] = {
        {{kvo, "--prefix", prefix_, "get", "System"},
         "",
         1,
         "kvo get: reading System failed (DISP_E_BADPARAMCOUNT 0x8002000E): its argument is "
         "missing\n",
         "",
         "a property read without its argument"},
        {{kvo, "--prefix", prefix_, "get", "ConfigID"},
         "",
         0,
         "",
         "\n",
         "an empty identifier is an answer, not a failure"},
        {{kvo, "--prefix", prefix_, "script"},
         "[\"get\",\"System\"]\n[\"get\",\"ConfigID\"]\n",
         1,
         "kvo script: line 1: System failed (DISP_E_BADPARAMCOUNT 0x8002000E): its argument is "
         "missing\n",
         "{\"hr\":-2147352562,\"result\":null}\n{\"hr\":0,\"result\":\"\"}\n",
         "every call answered, the failed one named"},
    };
    for (const Row& row : rows) {
        Check(row);
    }
}

// kvo bridge install says what pages would lack, and stops saying it once they have it.
TEST_F(CliMessagesTest, BridgeInstallWarnsOfWhatPagesLack) {
    const std::string kvo = KVO_TOOL;
    const std::string profile = (dir_.path() / "chromium").string();
    const std::vector<std::string> install = {kvo,       "--prefix",        prefix_, "bridge",
                                              "install", "--user-data-dir", profile};
    Check({install, "", 0, "kvo bridge: warning: the control is not registered", kAnyOutput,
           "no control registered"});
    ASSERT_EQ(RunProgram({kvo, "--prefix", prefix_, "reg", "add", "HKLM\\software\\Kelvora", "/v",
                          "PromptSites", "/t", "REG_SZ", "/d", "0", "/f"})
                  .status,
              0);
    Check({install, "", 0, "kvo bridge: warning: \"AllowedSites\" lists no site", kAnyOutput,
           "no site allowed, none asked about"});
    ASSERT_EQ(RunProgram({kvo, "--prefix", prefix_, "regsvr", "/s", KVO_MODULE_PATH}).status, 0);
    ASSERT_EQ(
        RunProgram({kvo, "--prefix", prefix_, "reg", "add", "HKLM\\software\\Kelvora", "/v",
                    "AllowedSites", "/t", "REG_MULTI_SZ", "/d", "http://127.0.0.1:8640", "/f"})
            .status,
        0);
    Check({install, "", 0, "", kAnyOutput, "both in place: nothing to warn of"});
}

// A data folder the service may not write: said plainly, not as a database error.
TEST_F(CliMessagesTest, AReadOnlyDataFolderIsSaidPlainly) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    fs::permissions(existing_, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string catalogue = (dir_.path() / "tests.xml").string();
    kvo::testing::WriteFileText(catalogue, "<tests></tests>");
    Check({{KVO_SERVICE, "import", "tests", catalogue, "--data", existing_.string()},
           "",
           1,
           "is read-only",
           "",
           "a read-only data folder"});
    fs::permissions(existing_, fs::perms::owner_all);
}

}  // namespace
