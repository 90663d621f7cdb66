// kvo script runs a page's script in one process against one control, created through the
// registry from its ProgID; the control starts its session against a loopback configuration
// server and web service and answers with what the test plug-ins report.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "registry/winreg.h"
#include "session/minisign_key.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/http_test_server.h"
#include "support/plugin_calls.h"
#include "support/plugin_session.h"
#include "support/temp_dir.h"

namespace kvo::testing {

namespace {

// A request for one test with one item. Its id T7 comes back in the web service's answer below and
// in the result that the script prints.
const std::string kRequest = kDecl + "<tests><test id='T7'><item id='cpu.name'/></test></tests>";

// Adds the reading of script answers to a program run; status, out and err stay available as in
// the base.
struct Outcome : ProgramRun {
    std::vector<nlohmann::json> Lines() const {
        std::vector<nlohmann::json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            // A line that is not JSON makes parse throw and so fails the test. Use this only where
            // standard output must hold answers and nothing else.
            lines.push_back(nlohmann::json::parse(line));  // stdout holds nothing else
        }
        return lines;
    }
};

// The fixture holds both ends that the control talks to, a loopback server and the test plug-ins,
// and a prefix with an installation that points to them. A test normally calls Register first,
// then starts kvo through Kvo. It judges the run by its output, by the requests the server saw and
// by the calls the plug-ins noted. Registration and running are separate processes that meet only
// in the hive.
class KvoScript : public ::testing::Test {
  protected:
    // The handler captures this and reads files_ and config_items_ on each request. Both are
    // therefore declared before server_, so that they exist before the server starts and outlive
    // it.
    KvoScript() : server_([this](const HttpRequest& request) { return Answer(request); }) {
        calls_.Answer("KVO_TEST_DETECTION_TEXT", kDetection);
        calls_.Answer("KVO_TEST_ANALYSIS_RESULTS", kResults);
        // The installation records the server's address, so it can be written only once server_
        // has been constructed.
        WriteInstallation();
    }

    // Sorts requests by method: a GET is for a served file or the configuration document,
    // everything else counts as a web service call.
    std::string Answer(const HttpRequest& request) const {
        if (request.method == "GET") {
            // Only an exact target matches. Any other GET gets the configuration document,
            // whatever its path.
            if (auto file = files_.find(request.target); file != files_.end()) {
                return HttpTestServer::Answer(200, "OK", file->second, "application/octet-stream");
            }
            std::string document = PluginConfigDocument(KVO_TEST_DETECTION_PATH,
                                                        KVO_TEST_ANALYSIS_PATH, server_.Host());
            // The extra items go in front of the last closing tag, so they become children of the
            // document's root. When config_items_ is empty the document stays as it is. Without
            // such a tag, insert would throw.
            document.insert(document.rfind("</config>"), config_items_);
            return HttpTestServer::Answer(200, "OK", document);
        }
        // Stays empty for a call that does not contain the request element checked below.
        std::string result;
        if (request.body.find("<ReqXml") != std::string::npos) {
            // The inner document travels as text inside the answer and is therefore escaped;
            // unescaped it reads <requirements id="T7"/>.
            result = "<ReqXmlResult>&lt;requirements id=&quot;T7&quot;/&gt;</ReqXmlResult>";
        }
        return SoapAnswer(result);
    }

    void WriteInstallation() {
        WritePluginInstallation(server_.Host(), prefix_.path(), KVO_TEST_DETECTION_PATH);
    }

    // Runs kvo with the arguments as a shell reads them from a command line.
    // wrapper goes before the program, e.g. "timeout 20 ".
    static Outcome Kvo(const std::string& args, const std::string& input = "",
                       const std::string& wrapper = "") {
        // Only the program's path is quoted here. The shell splits args at blanks, so a caller
        // must quote a path that it puts there itself.
        return Outcome{
            RunProgram({"/bin/sh", "-c", wrapper + "'" + KVO_PROGRAM_PATH + "' " + args}, input)};
    }

    // ASSERT leaves only this helper, not the test that called it, so a failed registration shows
    // up again as failures of the commands that follow.
    void Register() {
        Outcome run = Kvo(std::string("regsvr '") + KVO_MODULE_PATH + "'");
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // Serves a configuration setup program, signed with key, and names it in the configuration
    // document; the installation trusts key.
    void ServeConfigurationSetup(const MinisignKey& key, const std::string& program) {
        // The signature is made over the very bytes that are served, so program must not be
        // altered after this line.
        files_["/setup/config.sh"] = program;
        files_["/setup/config.sh.minisig"] = key.Sign(program);
        // The address and the file name are separate items, and together they form the target
        // under which the program was stored above.
        config_items_ = "<item id='setup_url'>" + server_.Host() +
                        "/setup</item><item id='configuration_setup'>config.sh</item>";
        HKEY key_handle = nullptr;
        // Opening does not create a key, so this relies on the installation that the constructor
        // wrote.
        ASSERT_EQ(
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, KEY_ALL_ACCESS, &key_handle),
            ERROR_SUCCESS);
        const std::string line = key.PublicKeyLine();
        // The size of a REG_SZ value includes the terminating zero, hence the extra byte: a line
        // of 10 characters is stored with size 11.
        ASSERT_EQ(RegSetValueExA(key_handle, "SetupKey", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(line.c_str()),
                                 static_cast<DWORD>(line.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key_handle);
    }

    static void DeleteInstallationValue(const char* name) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        // Deleting a missing value is an error, so this also proves that the value was there
        // before.
        EXPECT_EQ(RegDeleteValueA(key, name), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Kvo passes no --prefix, so the started programs and the registry calls made in this process
    // both rely on this member for the prefix they share.
    TempPrefix prefix_;
    PluginCalls calls_;
    std::map<std::string, std::string> files_;  // by target, set before kvo runs
    std::string config_items_;                  // added to the configuration document
    HttpTestServer server_;
};

// Seven lines run against one control, so the last one can read what the first one put. The
// server's and the plug-ins' records then show that the calls shared a single session.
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
    // The checks below index the answers, so a missing line has to stop the test here.
    ASSERT_EQ(lines.size(), std::size(script)) << run.out;
    for (const auto& line : lines) {
        EXPECT_EQ(line["hr"], 0) << line;
    }
    // A put has no value to give back, and its answer says so with null.
    EXPECT_TRUE(lines[0]["result"].is_null());
    EXPECT_TRUE(lines[1]["result"].get<std::string>().starts_with("{'group':[{'id':'71060'"))
        << lines[1];
    EXPECT_EQ(lines[2]["result"], "Ryzen");
    EXPECT_TRUE(
        lines[3]["result"].get<std::string>().starts_with("{'tests':[\r\n{'test':\r\n{'id':'T7',"))
        << lines[3];
    // The argument selects the form of the answer: json_ob gave a single-quoted script object
    // above, 5 gives XML.
    EXPECT_TRUE(lines[4]["result"].get<std::string>().starts_with("<?xml"));
    // A number, not the text "0": the script prints the result in the type that the control
    // returned.
    EXPECT_EQ(lines[5]["result"], 0);
    EXPECT_EQ(lines[6]["result"], "cfg");

    // One process, one session: the configuration was fetched once, and the plug-ins saw the
    // requests in order.
    std::size_t configs = 0;
    // Each GET here is a fetch of the configuration, because this test puts nothing into files_.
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
    // Answered, but with nothing: a value this machine lacks.
    run = Kvo("get Value video.nosuch");
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.err,
              "kvo get: the control answered Value video.nosuch with an empty text: this machine "
              "has no such value ('kvo system' lists those it has)\n");
}

// A plug-in that cannot be loaded (its setup server down) keeps the start-up undone; every request
// names it, through kvo script, kvo get and kvo test alike.
TEST_F(KvoScript, APluginThatDidNotLoadIsNamed) {
    Register();
    config_items_ = "<item id='analysis_lib'>missing.so</item>";
    const std::string missing =
        std::filesystem::path(KVO_TEST_DETECTION_PATH).parent_path().string() + "\\missing.so";
    const std::string cause =
        "the plug-in " + missing + " did not load and its setup program did not install it";
    struct Way {
        std::string args;
        std::string input;
        std::string says;
    };
    const Way ways[] = {
        {"script", "[\"get\",\"Value\",\"os.name\"]\n", "kvo script: line 1: "},
        {"get Value os.name", "", "kvo get: "},
        {"test T7", "", "kvo test: "},
    };
    for (const Way& way : ways) {
        Outcome run = Kvo(way.args, way.input);
        EXPECT_EQ(run.status, 8) << way.args << "\n" << run.err;
        EXPECT_NE(run.err.find(way.says + cause), std::string::npos) << run.err;
    }
}

// kvo system and kvo test make the page's requests and show them as kvo show shows the page's
// answers.
TEST_F(KvoScript, SystemAndTestShowWhatThePagesRequestsAnswer) {
    Register();
    const std::string request =
        nlohmann::json::array(
            {"get", "Test", "<?xml version=\"1.0\"?><tests><test id=\"T7\"></test></tests>"})
            .dump();
    struct Row {
        std::string command;
        std::string page;  // the page's call
    };
    const Row rows[] = {
        {"system", R"(["get","System","json_ob"])"},
        {"test T7", request},
    };
    for (const Row& row : rows) {
        for (const std::string& form : {std::string(""), std::string(" --json")}) {
            Outcome direct = Kvo(row.command + form);
            ASSERT_EQ(direct.status, 0) << row.command << form << "\n" << direct.err;
            Outcome page = Kvo("script | '" + std::string(KVO_PROGRAM_PATH) + "' show" + form,
                               row.page + "\n");
            ASSERT_EQ(page.status, 0) << page.err;
            // kvo show ends each answer with a blank line.
            EXPECT_EQ(direct.out + (form.empty() ? "\n" : ""), page.out) << row.command << form;
        }
    }
}

// Each row starts with the registration that the row before it left, so the order matters. Both
// refused rows follow an unregistration, so they would show a module registered despite the error.
TEST_F(KvoScript, RegsvrTakesTheSwitchesOfRegsvr32) {
    // Starts with a blank so that it can be appended to the switches, and is quoted for the shell.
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
        {"regsvr /s", 0, "", true, "no module: the one beside this kvo (here the build's)"},
        {"regsvr /u", 0, std::string("DllUnregisterServer in ") + KVO_MODULE_PATH + " succeeded.\n",
         false, "no module to unregister: the same one"},
        {"regsvr /s" + module + module, 2, "", false, "two modules"},
    };
    for (const Row& row : rows) {
        Outcome run = Kvo(row.args);
        EXPECT_EQ(run.status, row.status) << row.why << "\n" << run.err;
        EXPECT_EQ(run.out, row.out) << row.why;
        // Registration is checked by its effect: a new process can read a property of the control
        // only while the hive has its class.
        EXPECT_EQ(Kvo("get ConfigID").status, row.registered ? 0 : 1) << row.why;
    }
}

TEST_F(KvoScript, FaultsAreMessagesWithStatusOne) {
    struct Fault {
        const char* args;
        const char* input;
        const char* message;
    };
    // These need a hive without the registration, so they run before Register.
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
    // A call the control refuses is still answered, its HRESULT reported, and named on standard
    // error; the script ends with status 1.
    Outcome refused = Kvo("script", "[\"get\",\"System\",null]\n");
    EXPECT_EQ(refused.status, 1) << refused.err;
    // The answer holds the HRESULT as a signed number, -2147352571 for 0x80020005. Without the
    // cast the large unsigned value would not be equal to it.
    EXPECT_EQ(refused.Lines().at(0)["hr"], static_cast<std::int32_t>(0x80020005u));
    EXPECT_EQ(refused.err, "kvo script: line 1: System failed (DISP_E_TYPEMISMATCH 0x80020005)\n");
}

// The configuration setup repairs the installation with `kvo reg add`, which says "The operation
// completed successfully.", and prints a line of its own: both go to standard error, and
// standard output holds the answers alone, for kvo script and kvo get alike.
TEST_F(KvoScript, WhatTheControlStartsNeverWritesIntoTheAnswers) {
    Register();
    MinisignKey key;
    // The folder with the test detection plug-in, which the setup program enters as LibDir again.
    const std::string lib_dir =
        std::filesystem::path(KVO_TEST_DETECTION_PATH).parent_path().string();
    // /f keeps reg add from asking. $KVO is left for the script's own shell to expand, so it must
    // be set in the environment in which the setup runs.
    ServeConfigurationSetup(key,
                            "#!/bin/sh\necho 'setup says hello'\n\"$KVO\" reg add "
                            "'HKLM\\software\\Kelvora' /v LibDir /d '" +
                                lib_dir + "' /f\n");

    // Without LibDir the installation is incomplete, which gives the control a reason to run the
    // setup.
    DeleteInstallationValue("LibDir");
    Outcome script = Kvo("script", "[\"get\",\"System\",\"json_ob\"]\n[\"get\",\"ConfigID\"]\n");
    EXPECT_EQ(script.status, 0) << script.err;
    std::istringstream lines(script.out);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Parsing without exceptions gives a discarded value for bad text, so every stray line is
        // reported and the count goes on.
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded())
            << "not an answer: " << line;
    }
    EXPECT_EQ(count, 2u) << script.out;
    EXPECT_NE(script.err.find("setup says hello"), std::string::npos) << script.err;
    EXPECT_NE(script.err.find("The operation completed successfully."), std::string::npos)
        << "the setup ran: " << script.err;

    // The script run has put LibDir back, so it is removed again to make the second command need
    // the setup too. The check in the helper confirms that the value had returned.
    DeleteInstallationValue("LibDir");
    Outcome get = Kvo("get System json_ob");
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_TRUE(get.out.starts_with("{'group':[")) << get.out;
    // The first newline is also the last character, so nothing was printed before or after the
    // answer.
    EXPECT_EQ(get.out.find('\n'), get.out.size() - 1) << "one line: " << get.out;
    EXPECT_NE(get.err.find("The operation completed successfully."), std::string::npos)
        << "the setup ran: " << get.err;
}

// A registered control in a hive that went bad: the host names the damaged file instead of
// asking for a registration, and a FIFO in the hive's place does not make it wait.
TEST_F(KvoScript, ADamagedHiveIsNamedAsDamagedNotAsAMissingRegistration) {
    Register();
    const std::filesystem::path hive = prefix_.path() / "registry.reg";
    // The intact text is kept so that a row can damage a good hive in one place only.
    const std::string registered = ReadFileText(hive);
    struct Row {
        const char* what;
        void (*damage)(const std::filesystem::path& hive, const std::string& registered);
    };
    const Row rows[] = {
        {"a line that is no part of a hive",
         [](const std::filesystem::path& path, const std::string& text) {
             WriteFileText(path, text + "not a hive line\n");
         }},
        {"a FIFO",
         [](const std::filesystem::path& path, const std::string&) {
             // mkfifo fails when the path exists, so a regular file has to go first. Removing a
             // path that is already gone is no error.
             std::filesystem::remove(path);
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const Row& row : rows) {
        row.damage(hive, registered);
        for (const std::string& command : {std::string("script"), std::string("get ConfigID")}) {
            // The limit turns a blocked read into status 124. The input serves script; get takes
            // its property from the command line.
            Outcome run = Kvo(command, "[\"get\",\"ConfigID\"]\n", "timeout 20 ");
            EXPECT_EQ(run.status, 1) << row.what << ", " << command << " (124: it waited)";
            EXPECT_NE(run.err.find("the hive file " + hive.string() + " is damaged"),
                      std::string::npos)
                << row.what << ", " << command << ": " << run.err;
            // A hive that cannot be read must not be taken for an empty one, which would send the
            // user to register again in vain.
            EXPECT_EQ(run.err.find("not registered"), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
        // Clears the place for the next row, whether a file or a FIFO stands there.
        std::filesystem::remove(hive);
    }
}

}  // namespace

}  // namespace kvo::testing
