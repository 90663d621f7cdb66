#include "session/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "installation.h"
#include "minisign_key.h"
#include "plugins/analysis_library.h"
#include "plugins/detection_library.h"
#include "session/configuration.h"
#include "support/http_test_server.h"
#include "support/log_lines.h"
#include "support/plugin_calls.h"
#include "support/refusing_port.h"
#include "support/temp_dir.h"

namespace {

using kvo::AnalysisLibrary;
using kvo::Configuration;
using kvo::DetectionLibrary;
using kvo::System;
using kvo::testing::HttpTestServer;
using kvo::testing::Installation;
using Lines = std::vector<std::string>;

constexpr const char* kConfigPath = "/audio/config/config_ind.xml";
// Written as the registry holds it; the computer_id setting is expected in lower case, without
// braces or hyphens.
constexpr const char* kComputerGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

// The text as the test plug-ins record it (see tests/fixtures/plugins/fixture_calls.h).
std::string Recorded(const std::string& text) {
    // Done in one pass, so a backslash added here is not escaped again: a line feed becomes the
    // two characters \n, while a backslash followed by n in the text becomes \\n.
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

class SystemTest : public ::testing::Test {
  protected:
    // The handler reaches settings_ and files_ through `this`; both are declared above server_ and
    // so exist before it.
    SystemTest()
        : server_([this](const kvo::testing::HttpRequest& request) { return Respond(request); }) {
        ResetSession();
        saved_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", temp_.path().c_str(), 1);
        Installation::Set("ConfigHost", server_.Host());
        Installation::Set("SetupKey", key_.PublicKeyLine());
        Installation::Set("AppDir", "/opt/kvo");
        Installation::Set("LibDir", KVO_TEST_PLUGIN_DIR);
        Installation::Set("run", kComputerGuid);
        // The complete set for a start-up without incident. Both versions equal those of the test
        // plug-ins, so no setup is due until a test raises one or breaks the registry.
        settings_ = {
            {"setup_url", server_.Host() + "/setups"}, {"configuration_setup", "config.sh"},
            {"analysis_lib", "kvo_test_analysis.so"},  {"analysis_lib_version", "1.0.2.7"},
            {"analysis_lib_setup", "analysis.sh"},     {"detection_lib", "kvo_test_detection.so"},
            {"detection_lib_version", "2.0.0.14"},     {"detection_lib_setup", "detection.sh"},
        };
    }
    ~SystemTest() override {
        // Runs before the members go, so the libraries are reset while the prefix and the call
        // record still exist.
        ResetSession();
        if (saved_tmpdir_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        }
    }

    // All four hold state for the whole process. A System left initialised, or settings left in
    // the configuration, would let a later start-up pass on old values.
    static void ResetSession() {
        System::ResetForTesting();
        Configuration::ResetForTesting();
        AnalysisLibrary::ResetForTesting();
        DetectionLibrary::ResetForTesting();
    }

    std::string Respond(const kvo::testing::HttpRequest& request) {
        if (request.target == kConfigPath) {
            // Built anew for each request, so a change to settings_ counts from the next download.
            // Values go in unescaped, which lets a test put entities into the document.
            std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?><config>";
            for (const auto& [key, value] : settings_) {
                document.append("<item id=\"")
                    .append(key)
                    .append("\">")
                    .append(value)
                    .append("</item>");
            }
            return HttpTestServer::Answer(200, "OK", document + "</config>");
        }
        auto file = files_.find(request.target);
        if (file == files_.end()) {
            return HttpTestServer::Answer(404, "Not Found", "<html>404</html>", "text/html");
        }
        return HttpTestServer::Answer(200, "OK", file->second, "application/octet-stream");
    }

    // Serves a setup program under /setups/ with its signature; `served` replaces the signed
    // bytes when given, as a tampering server would.
    void ServeSetup(const std::string& name, const std::string& program,
                    const std::string& served = "") {
        // The signature always belongs to `program`, so passing other bytes in `served` breaks it.
        // An empty `served` means "not given", so tampering down to an empty file cannot be
        // expressed.
        files_["/setups/" + name] = served.empty() ? program : served;
        files_["/setups/" + name + ".minisig"] = key_.Sign(program);
    }
    // Repairs the installation through the registry, as an installer would.
    static std::string RepairScript() {
        // The writer stores both values as text with a closing NUL, which also cures a value of
        // the wrong type or without its NUL. Arguments with paths in them are quoted so that a
        // space does not split them.
        return std::string("#!/bin/sh\nexec '") + KVO_TEST_REGISTRY_WRITER +
               "' 'software\\Kelvora' AppDir=/opt/kvo 'LibDir=" + KVO_TEST_PLUGIN_DIR + "'\n";
    }
    // Only notes that it ran, in the plug-in call record.
    static std::string NotingScript(const std::string& tag) {
        // Uses the plug-ins' own record file, so setups and plug-in calls appear in one sequence.
        return "#!/bin/sh\nprintf 'setup.%s\\n' '" + tag + "' >> \"$KVO_TEST_PLUGIN_CALLS\"\n";
    }
    static void DeleteValue(const char* name) {
        HKEY key = nullptr;
        // ASSERT only leaves this function, not the test that called it. The result of the
        // deletion is not looked at, so a value that is already absent is fine.
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }

    // Gives the message of what `call` raised, or a fixed text that no expected message equals, so
    // a call that wrongly succeeds fails the comparison.
    std::string Error(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(nothing raised)";
    }
    std::string Setting(const std::string& key) { return Configuration::Instance().Get(key); }
    Lines Targets() const {
        Lines targets;
        for (const auto& request : server_.Requests()) {
            targets.push_back(request.target);
        }
        return targets;
    }

    kvo::testing::TempPrefix prefix_;
    kvo::testing::TempDir temp_;
    kvo::testing::PluginCalls calls_;
    kvo::testing::MinisignKey key_;
    std::map<std::string, std::string> settings_;
    std::map<std::string, std::string> files_;
    HttpTestServer server_;
    std::string saved_tmpdir_;
};

TEST_F(SystemTest, StartsUpWithTheDownloadedSettingsAndTheRegistry) {
    kvo::testing::LogLines log;
    System& session = System::Instance();
    session.Initialize("page-config");
    EXPECT_TRUE(session.IsInitialized());
    EXPECT_EQ(session.ConfigurationId(), "page-config");

    EXPECT_EQ(Setting("app_dir"), "/opt/kvo");
    EXPECT_EQ(Setting("lib_dir"), KVO_TEST_PLUGIN_DIR);
    EXPECT_EQ(Setting("computer_id"), "6f9619ff8b86d011b42d00c04fc964ff");
    // The document has no session_id here, so this one was generated and only its form can be
    // checked.
    EXPECT_TRUE(std::regex_match(Setting("session_id"), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(Setting("analysis_lib_path"),
              std::string(KVO_TEST_PLUGIN_DIR) + "\\kvo_test_analysis.so");
    EXPECT_EQ(Setting("detection_lib_path"),
              std::string(KVO_TEST_PLUGIN_DIR) + "\\kvo_test_detection.so");

    EXPECT_TRUE(AnalysisLibrary::Instance().IsLoaded());
    EXPECT_TRUE(DetectionLibrary::Instance().IsLoaded());
    // Taken after start-up and compared with what each plug-in received, so a setting added after
    // the plug-ins were configured would show up as a difference.
    std::string config = Recorded(Configuration::Instance().WriteXML());
    EXPECT_EQ(calls_.Lines(),
              (Lines{"analysis.SetConfig " + config, "detection.SetConfig " + config}))
        << "both configured with every setting, the analysis plug-in first";
    EXPECT_EQ(Targets(), Lines{kConfigPath}) << "current plug-ins need no setup";

    std::string location = server_.Host() + kConfigPath;
    Lines traces = log.Texts("TRACE");
    // The first two entries are indexed below, so a shorter log must stop the test here.
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(traces[0], "Attempting to download System Configuration file: " + location);
    EXPECT_TRUE(std::regex_match(traces[1], std::regex("Downloaded [0-9]+ bytes\\.")));
    EXPECT_TRUE(log.Has("PATH", "Entering: kvo::System::InitConfiguratation"));
    Lines dumps = log.Texts("DUMP");
    ASSERT_FALSE(dumps.empty());
    EXPECT_TRUE(dumps[0].starts_with("Config Buffer = <?xml version=\"1.0\""));
    // "Config Buffer = " is 16 characters long; what follows it is the document. A dump of 316
    // characters therefore goes with "Downloaded 300 bytes."
    EXPECT_EQ(traces[1], "Downloaded " + std::to_string(dumps[0].size() - 16) + " bytes.");

    EXPECT_EQ(session.WriteSessionXML(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><session><session_id>" +
                  Setting("session_id") +
                  "</session_id><computer_id>6f9619ff8b86d011b42d00c04fc964ff</computer_id>"
                  "<application>tolm_ob</application></session>");
}

TEST_F(SystemTest, FailedDownloadRaisesBeforeTheRegistryAndTheNextAttemptStartsAgain) {
    {
        // Its own block, so the server that hangs up is gone before the second attempt.
        HttpTestServer closing(HttpTestServer::Mode::kCloseAtOnce);
        Installation::Set("ConfigHost", closing.Host());
        kvo::testing::LogLines log;
        EXPECT_ANY_THROW(System::Instance().Initialize(""));
        EXPECT_FALSE(System::Instance().IsInitialized());
        // Neither the trace of the registry check nor app_dir, which is filled from the registry,
        // may appear when the download fails.
        EXPECT_FALSE(log.Has("PATH", "Entering: kvo::System::IsGoodConfiguration"));
        EXPECT_FALSE(Configuration::Instance().Has("app_dir"));
    }
    Installation::Set("ConfigHost", server_.Host());
    System::Instance().Initialize("");
    EXPECT_TRUE(System::Instance().IsInitialized());
    // The failed attempt went to the other server, so this one sees a single request: the second
    // attempt downloaded the document afresh.
    EXPECT_EQ(Targets(), Lines{kConfigPath});
}

TEST_F(SystemTest, ALaterAttemptKeepsTheSettingsOfAFailedOne) {
    // The document arrives and is read, but start-up stops at the first use of the missing name.
    // By then a session id has been generated.
    settings_.erase("analysis_lib");
    EXPECT_EQ(Error([] { System::Instance().Initialize(""); }), "Configuration setting not found.");
    EXPECT_FALSE(System::Instance().IsInitialized());
    std::string first_session = Setting("session_id");
    settings_["analysis_lib"] = "kvo_test_analysis.so";
    System::Instance().Initialize("");
    EXPECT_TRUE(System::Instance().IsInitialized());
    // The second attempt finds the id already set and does not generate another.
    EXPECT_EQ(Setting("session_id"), first_session);
}

TEST_F(SystemTest, DownloadedSessionIdIsKept) {
    // A session id in the document takes the place of a generated one.
    settings_["session_id"] = "fromthedocument";
    System::Instance().Initialize("");
    EXPECT_EQ(Setting("session_id"), "fromthedocument");
}

TEST_F(SystemTest, SessionDocumentEscapesIdentifiersFromOutside) {
    settings_["session_id"] = "s&lt;1&amp;2";  // the document's entities decode to s<1&2
    // The braces go and the letters become lower case, so {A>B} is stored as a>b and has to come
    // out as a&gt;b.
    Installation::Set("run", "{A>B}");
    System::Instance().Initialize("");
    EXPECT_EQ(System::Instance().WriteSessionXML(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><session><session_id>s&lt;1&amp;2"
              "</session_id><computer_id>a&gt;b</computer_id><application>tolm_ob</application>"
              "</session>");
}

TEST_F(SystemTest, IncompleteInstallationIsRepairedByTheSignedSetup) {
    // The damage is a plain function pointer, so the lambdas in the table can capture nothing;
    // they work through static helpers alone.
    struct Case {
        const char* pins;
        void (*damage)();
        const char* trace;
    };
    const Case cases[] = {
        {"AppDir missing", [] { DeleteValue("AppDir"); },
         "Registry value not found: software\\Kelvora//AppDir"},
        {"AppDir of a number type", [] { Installation::SetDword("AppDir", 7); },
         "Registry value not found: software\\Kelvora//AppDir"},
        {"LibDir missing", [] { DeleteValue("LibDir"); },
         "Registry value not found: software\\Kelvora//LibDir"},
        {"AppDir without its NUL", [] { Installation::SetUnterminated("AppDir", "/opt/kvo"); },
         "Registry value not found: software\\Kelvora//AppDir"},
        {"LibDir without its NUL",
         [] { Installation::SetUnterminated("LibDir", KVO_TEST_PLUGIN_DIR); },
         "Registry value not found: software\\Kelvora//LibDir"},
    };
    // One script serves all cases, since it writes AppDir and LibDir together. Each case thus
    // starts from the installation the previous one repaired.
    ServeSetup("config.sh", RepairScript());
    for (const Case& test : cases) {
        // Without a reset, System would still count as initialised from the case before.
        ResetSession();
        test.damage();
        kvo::testing::LogLines log;
        System::Instance().Initialize("");
        EXPECT_TRUE(System::Instance().IsInitialized()) << test.pins;
        // The registry check runs before the setup and again after it. The trace appearing exactly
        // once means the second check found the value.
        EXPECT_EQ(log.Count("TRACE", test.trace), 1) << test.pins << ": repaired after one run";
        EXPECT_TRUE(log.Has("TRACE", "Downloading and running the Configuration Setup."));
        EXPECT_EQ(Setting("app_dir"), "/opt/kvo") << test.pins;
        EXPECT_TRUE(DetectionLibrary::Instance().IsLoaded()) << test.pins;
    }
}

TEST_F(SystemTest, SetupThatDoesNotRepairGivesBadSystemConfiguration) {
    DeleteValue("LibDir");
    // This program is correctly signed and ends normally but changes nothing in the registry. The
    // second check decides, not the fact that the setup ran.
    ServeSetup("config.sh", NotingScript("config"));
    EXPECT_EQ(Error([] { System::Instance().Initialize(""); }), "Bad system configuration.");
    EXPECT_FALSE(System::Instance().IsInitialized());
    EXPECT_EQ(calls_.Lines(), Lines{"setup.config"}) << "the program ran, no plug-in was touched";
}

// Never ends, and starts a child of its own that must go with it.
constexpr const char* kEndlessScript = "#!/bin/sh\nsleep 600 &\nsleep 600\n";

TEST_F(SystemTest, ASetupThatNeverEndsIsEndedAndTheStartUpGoesOnAsAfterAFailedOne) {
    DeleteValue("AppDir");
    // Half a second as text; the same figure comes back in the error line below.
    Installation::Set("SetupWait", "0.5");
    ServeSetup("config.sh", kEndlessScript);
    kvo::testing::LogLines log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Error([] { System::Instance().Initialize(""); }), "Bad system configuration.");
    // Far below the 600 s the script would sleep, with room for a slow machine above the 0.5 s
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(log.Texts("ERR"), Lines{"Setup program " + server_.Host() +
                                      "/setups/config.sh did not end within 0.5 s and was ended."});
    // Ending the program must not skip the clean-up of the folder it ran in.
    EXPECT_TRUE(std::filesystem::is_empty(temp_.path())) << "its folder is gone";
}

TEST_F(SystemTest, TheStartUpEndsWithinItsBounds) {
    HttpTestServer trickle(HttpTestServer::Mode::kTrickle);
    HttpTestServer flood(HttpTestServer::Mode::kHuge);
    struct Case {
        const char* pins;
        std::vector<std::pair<const char*, std::string>> registry;
        const char* failure;
        // Null means that the error log is not examined, not that it must be empty.
        const char* err;  // the ERR line, when one is written
    };
    const Case cases[] = {
        {"a configuration host that trickles, within the document's deadline",
         {{"ConfigHost", trickle.Host()}, {"DocumentDeadline", "0.5"}},
         "The request took longer than allowed.",
         nullptr},
        {"the same within the start-up's deadline",
         {{"ConfigHost", trickle.Host()}, {"StartupDeadline", "0.6"}},
         "The request took longer than allowed.",
         nullptr},
        {"a configuration document past the few MiB a document may have",
         {{"ConfigHost", flood.Host()}},
         "The answer is larger than allowed.",
         nullptr},
        {"a setup program that never ends, its wait cut to what the start-up leaves",
         {{"StartupDeadline", "1"}},
         "Bad system configuration.",
         "did not end within"},
    };
    // Only the last case gets as far as running it; the others already fail while downloading the
    // document.
    ServeSetup("config.sh", kEndlessScript);
    for (const Case& test : cases) {
        ResetSession();
        // Puts back what an earlier case changed: the last case sets no host of its own and needs
        // the ordinary server, and a deadline left over would cut the next case short.
        Installation::Set("ConfigHost", server_.Host());
        for (const char* name : {"DocumentDeadline", "StartupDeadline"}) {
            DeleteValue(name);
        }
        // Needed by the last case, where a complete installation would never start the setup.
        DeleteValue("AppDir");
        for (const auto& [name, value] : test.registry) {
            Installation::Set(name, value);
        }
        kvo::testing::LogLines log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Error([] { System::Instance().Initialize(""); }), test.failure) << test.pins;
        // The limits in the table are at most 1 s, so 3 s leaves room for slow runs and still
        // catches a start-up that waits for its server or its script.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << test.pins;
        const Lines errors = log.Texts("ERR");
        if (test.err != nullptr) {
            ASSERT_EQ(errors.size(), 1u) << test.pins;
            // Only part of the line is compared, because the time left for the setup depends on
            // how long the download took.
            EXPECT_NE(errors[0].find(test.err), std::string::npos) << errors[0];
        }
    }
}

// The tampered program would repair the installation if it ran: the failure proves it did not.
TEST_F(SystemTest, TamperedSetupIsNotRun) {
    DeleteValue("AppDir");
    // The signature is for the noting script while the repairing one is served.
    ServeSetup("config.sh", NotingScript("config"), RepairScript());
    kvo::testing::LogLines log;
    EXPECT_EQ(Error([] { System::Instance().Initialize(""); }), "Bad system configuration.");
    EXPECT_EQ(log.Texts("ERR"), Lines{"Setup program " + server_.Host() +
                                      "/setups/config.sh not run: The setup program does not "
                                      "match its signature."});
    // The noting script did not run either, and start-up ended before any plug-in was configured.
    EXPECT_TRUE(calls_.Lines().empty());
}

TEST_F(SystemTest, OutdatedPluginsAreUpdatedThenLoadedAnalysisFirst) {
    settings_["analysis_lib_version"] = "1.0.2.8";
    settings_["detection_lib_version"] = "2.0.0.15";
    ServeSetup("analysis.sh", NotingScript("analysis"));
    ServeSetup("detection.sh", NotingScript("detection"));
    kvo::testing::LogLines log;
    System::Instance().Initialize("");
    std::string config = Recorded(Configuration::Instance().WriteXML());
    // Each plug-in is updated and configured before the next one is looked at. The scripts leave
    // only a note and the files keep their old versions, so a setup that brings no newer file does
    // not prevent loading.
    EXPECT_EQ(calls_.Lines(), (Lines{"setup.analysis", "analysis.SetConfig " + config,
                                     "setup.detection", "detection.SetConfig " + config}));
    Lines traces = log.Texts("TRACE");
    std::string analysis_path = std::string(KVO_TEST_PLUGIN_DIR) + "\\kvo_test_analysis.so";
    // Searched for rather than indexed, since other traces come first. The two checks on `at` keep
    // the access to the next entry within the list.
    auto at = std::find(traces.begin(), traces.end(), "Updating library: " + analysis_path);
    ASSERT_NE(at, traces.end());
    ASSERT_NE(at + 1, traces.end());
    EXPECT_EQ(*(at + 1), "URL: " + server_.Host() + "/setups/analysis.sh");
}

// A missing file has no version, so its setup runs first (here it is not served: refused), then
// the load fails; the detection plug-in is still brought up, and the start-up is not done until
// the analysis plug-in loads too.
TEST_F(SystemTest, APluginThatFailsLeavesTheOtherLoadedAndTheStartUpUndone) {
    settings_["analysis_lib"] = "missing.so";
    kvo::testing::LogLines log;
    System::Instance().Initialize("");
    EXPECT_FALSE(System::Instance().IsInitialized());
    Lines errors = log.Texts("ERR");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_TRUE(errors[0].starts_with("Setup program " + server_.Host() + "/setups/analysis.sh"));
    EXPECT_EQ(errors[1],
              "Library " + std::string(KVO_TEST_PLUGIN_DIR) + "\\missing.so didn't load.");
    EXPECT_EQ(errors[2], "Caught exception: Couldn't load library");
    EXPECT_FALSE(AnalysisLibrary::Instance().IsLoaded());
    EXPECT_TRUE(DetectionLibrary::Instance().IsLoaded());

    // The next attempt brings up what is missing and leaves the loaded plug-in alone.
    settings_["analysis_lib"] = "kvo_test_analysis.so";
    System::Instance().Initialize("");
    EXPECT_TRUE(System::Instance().IsInitialized());
    const Lines calls = calls_.Lines();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("detection.SetConfig ")) << calls[0];
    EXPECT_TRUE(calls[1].starts_with("analysis.SetConfig ")) << calls[1];
}

// The setup server is down: both outdated plug-ins load in the version present.
TEST_F(SystemTest, AnUpdateThatCannotBeFetchedLoadsThePresentVersion) {
    kvo::testing::RefusingPort setup_server;
    settings_["setup_url"] = setup_server.Host() + "/setups";
    settings_["analysis_lib_version"] = "1.0.2.8";
    settings_["detection_lib_version"] = "2.0.0.15";
    kvo::testing::LogLines log;
    System::Instance().Initialize("");
    EXPECT_TRUE(System::Instance().IsInitialized());
    EXPECT_TRUE(AnalysisLibrary::Instance().IsLoaded());
    EXPECT_TRUE(DetectionLibrary::Instance().IsLoaded());
    EXPECT_EQ(log.Texts("ERR"),
              (Lines{"Caught exception: Can't open URL.", "Caught exception: Can't open URL."}));
}

// An error page is no configuration: its body is never read, and the log names the status.
TEST_F(SystemTest, AConfigurationAnsweredWithAnErrorStatusIsAFailedDownload) {
    HttpTestServer missing([this](const kvo::testing::HttpRequest& request) {
        std::string answer = Respond(request);
        return answer.replace(answer.find("200 OK"), 6, "404 Not Found");
    });
    Installation::Set("ConfigHost", missing.Host());
    EXPECT_EQ(Error([] { System::Instance().Initialize(""); }),
              "The server refused the download: HTTP 404 Not Found.");
    EXPECT_FALSE(Configuration::Instance().Has("analysis_lib"));
    EXPECT_FALSE(System::Instance().IsInitialized());
}

TEST_F(SystemTest, MissingComputerIdIsAWarningUntilTheSessionDocument) {
    DeleteValue("run");
    kvo::testing::LogLines log;
    System::Instance().Initialize("");
    EXPECT_TRUE(System::Instance().IsInitialized());
    EXPECT_TRUE(log.Has("WARN", "Computer ID missing"));
    // Start-up leaves computer_id unset instead of storing an empty one, so the session document
    // is where its absence becomes an error.
    EXPECT_EQ(Error([] { System::Instance().WriteSessionXML(); }),
              "Configuration setting not found.");
}

TEST_F(SystemTest, LibDirEndingInABackslashGivesTwoInARow) {
    Installation::Set("LibDir", std::string(KVO_TEST_PLUGIN_DIR) + "\\");
    System::Instance().Initialize("");
    // The separator is added without looking at how the folder ends, so "dir\" and "file" give
    // "dir\\file".
    EXPECT_EQ(Setting("analysis_lib_path"),
              std::string(KVO_TEST_PLUGIN_DIR) + "\\\\kvo_test_analysis.so");
    EXPECT_TRUE(AnalysisLibrary::Instance().IsLoaded()) << "the doubled separator still loads";
}

TEST_F(SystemTest, UpdateConfigurationNamesWhatIsMissing) {
    struct Case {
        const char* pins;
        void (*damage)();
        const char* logged;
        const char* raised;
    };
    const Case cases[] = {
        {"no key", [] { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "software\\Kelvora"); },
         "Missing reg key: software\\Kelvora", "Missing registry key."},
        {"no AppDir", [] { DeleteValue("AppDir"); }, "App value missing: AppDir",
         "Application path registry value missing."},
        {"no LibDir", [] { DeleteValue("LibDir"); }, "Library value missing: LibDir",
         "Library path registry value missing."},
    };
    for (const Case& test : cases) {
        // Restores both values before each case, so the damage is the only thing missing. After
        // the first case this also has to bring back the deleted key.
        Installation::Set("AppDir", "/opt/kvo");
        Installation::Set("LibDir", KVO_TEST_PLUGIN_DIR);
        test.damage();
        kvo::testing::LogLines log;
        EXPECT_EQ(Error([] { System::Instance().UpdateConfiguration(); }), test.raised)
            << test.pins;
        // The log names the key or value by its registry name, while the exception carries only a
        // general sentence; both are fixed here.
        EXPECT_EQ(log.Texts("ERR"), Lines{test.logged}) << test.pins;
    }
}

TEST_F(SystemTest, RegistryChecksLogWhatTheyMiss) {
    // Two values that are present but unusable as text: a number, and a string stored without its
    // closing NUL. Both must be reported as not found.
    Installation::SetDword("Number", 1);
    Installation::SetUnterminated("Unterminated", "/opt/kvo");
    struct Case {
        const char* key;
        const char* value;  // null: the key test
        bool exists;
        const char* trace;  // null: none
    };
    const Case cases[] = {
        {"software\\Kelvora", nullptr, true, nullptr},
        {"software\\Nowhere", nullptr, false, "Registry key not found: software\\Nowhere"},
        {"software\\Nowhere", "AppDir", false, "Registry key not found: software\\Nowhere"},
        {"software\\Kelvora", "AppDir", true, nullptr},
        {"software\\Kelvora", "Absent", false,
         "Registry value not found: software\\Kelvora//Absent"},
        {"software\\Kelvora", "Number", false,
         "Registry value not found: software\\Kelvora//Number"},
        {"software\\Kelvora", "Unterminated", false,
         "Registry value not found: software\\Kelvora//Unterminated"},
    };
    // The key is tested before the value: AppDir under software\Nowhere logs the missing key and
    // says nothing of the value.
    for (const Case& test : cases) {
        kvo::testing::LogLines log;
        System& session = System::Instance();
        bool exists = test.value == nullptr ? session.RegistryKeyExists(test.key)
                                            : session.RegistryValueExists(test.key, test.value);
        EXPECT_EQ(exists, test.exists) << test.key << " " << (test.value ? test.value : "");
        // An empty list is expected when nothing is missing, so a successful check must leave no
        // trace at all.
        EXPECT_EQ(log.Texts("TRACE"), test.trace ? Lines{test.trace} : Lines{}) << test.key;
    }
}

}  // namespace
