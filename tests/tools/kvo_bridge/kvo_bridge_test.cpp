// kvo-bridge as Chromium runs it: a separate process spoken to over real pipes. It serves only
// the bridge extension, refuses broken framing by ending, and sends an answer of any size in
// messages the browser accepts, here a value of 3 MB that a real control session reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extension_identity.h"
#include "native_messaging.h"
#include "registry/winreg.h"
#include "support/child_process.h"
#include "support/http_test_server.h"
#include "support/plugin_calls.h"
#include "support/temp_dir.h"
#include "web_socket_client.h"

namespace kvo::testing {
namespace {

constexpr const char* kSite = "http://127.0.0.1:8640";
constexpr std::size_t kThreeMegabytes = std::size_t{3} * 1024 * 1024;

std::string Frame(const std::string& message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    std::string bytes(sizeof length, '\0');
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes + message;
}

struct HostRun {
    int status = -1;
    std::vector<std::string> messages;  // the frames on standard output
    std::string rest;                   // bytes after the last whole frame
    std::string err;
};

// Runs kvo-bridge and splits its standard output into frames.
HostRun RunHost(const std::vector<std::string>& args, const std::string& input,
                const std::string& program = KVO_BRIDGE_PATH) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun program_run = RunProgram(std::move(argv), input);
    HostRun run{program_run.status, {}, {}, program_run.err};
    const std::string& output = program_run.out;
    std::size_t at = 0;
    while (output.size() - at >= 4) {
        std::uint32_t length = 0;
        std::memcpy(&length, output.data() + at, sizeof length);
        if (output.size() - at - 4 < length) {
            break;
        }
        run.messages.push_back(output.substr(at + 4, length));
        at += 4 + length;
    }
    run.rest = output.substr(at);
    return run;
}

const std::string kRequest =
    nlohmann::json{{"id", 1}, {"origin", kSite}, {"object", 1}, {"op", "release"}}.dump();

TEST(KvoBridge, ServesOnlyTheBridgeExtension) {
    TempPrefix prefix;
    const std::string manifest =
        "/home/u/.mozilla/native-messaging-hosts/com.kelvora.kvo_bridge.json";
    const std::vector<std::string> others[] = {
        {"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"},  // another extension
        {"chrome-extension://cdldopcflbcbljemdolmehmpabpgkpkb"},   // the id without the slash
        {"https://cdldopcflbcbljemdolmehmpabpgkpkb/"},             // the id as a web origin
        {""},                                                      // an empty argument
        {},                                                        // no argument at all
        {manifest, "other@kelvora"},                               // another Firefox extension
        {manifest, "KVO-BRIDGE@KELVORA"},                          // the id in other case
        {kvo::bridge::kFirefoxExtensionId},                        // Firefox's id alone
        {manifest, kvo::bridge::kFirefoxExtensionId, "extra"},     // one argument too many
    };
    for (const auto& args : others) {
        const HostRun run = RunHost(args, Frame(kRequest));
        const std::string named = args.empty() ? "(none)" : args.back();
        EXPECT_EQ(run.status, 1) << named;
        EXPECT_TRUE(run.messages.empty() && run.rest.empty()) << named;
        EXPECT_NE(run.err.find(kvo::bridge::kExtensionOrigin), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(kvo::bridge::kFirefoxExtensionId), std::string::npos) << run.err;
    }
    // As Chromium and as Firefox start it, the host answers.
    const std::vector<std::string> browsers[] = {
        {kvo::bridge::kExtensionOrigin},
        {manifest, kvo::bridge::kFirefoxExtensionId},
    };
    for (const auto& args : browsers) {
        const HostRun run = RunHost(args, Frame(kRequest));
        EXPECT_EQ(run.status, 0) << args.back() << ": " << run.err;
        EXPECT_EQ(run.messages.size(), 1u) << args.back();
    }
}

TEST(KvoBridge, BrokenFramingEndsTheHostAfterTheAnswersBeforeIt) {
    TempPrefix prefix;
    const auto length = [](std::uint32_t value) {
        std::string bytes(4, '\0');
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    };
    const struct {
        std::string tail;
        const char* message;
    } cases[] = {
        {length(kvo::bridge::kMaxIncomingMessage + 1), "over the limit"},  // too long a frame
        {length(0xFFFFFFFFu), "over the limit"},                           // a bogus length
        {length(64) + "{\"id\":2", "input ended inside a message"},        // cut in the message
        {length(64).substr(0, 3), "input ended inside a message"},         // cut in the length
    };
    for (const auto& c : cases) {
        const HostRun run = RunHost({kvo::bridge::kExtensionOrigin}, Frame(kRequest) + c.tail);
        EXPECT_EQ(run.status, 1) << c.message;
        ASSERT_EQ(run.messages.size(), 1u) << c.message;
        EXPECT_EQ(nlohmann::json::parse(run.messages[0])["id"], 1);
        EXPECT_TRUE(run.rest.empty());
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A clean end between two frames is the page going away.
    EXPECT_EQ(RunHost({kvo::bridge::kExtensionOrigin}, Frame(kRequest)).status, 0);
}

// Firefox's worker asks for a WebSocket on the pipe: the host answers with a loopback port and a
// token, drops a connection that presents another token, and serves the page's requests on the
// first that presents its own, and on no other, until that one closes.
TEST(KvoBridge, MovesToAWebSocketOnlyForTheTokenItHandedOver) {
    TempPrefix prefix;
    ChildProcess host({KVO_BRIDGE_PATH, kvo::bridge::kExtensionOrigin},
                      {.pipe_input = true, .pipe_output = true, .error_file = "/dev/null"});
    const std::string ask = Frame(nlohmann::json{{"id", -2}, {"op", "socket"}}.dump());
    ASSERT_EQ(write(host.input(), ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
    const std::string framed = host.ReadUntil("}", std::chrono::seconds(10));
    ASSERT_GT(framed.size(), 4u);
    const nlohmann::json opened = nlohmann::json::parse(framed.substr(4));
    EXPECT_EQ(opened["id"], -2);
    const std::string token = opened["token"];
    EXPECT_EQ(token.size(), 32u);

    WebSocketClient stranger = WebSocketClient::Connect(opened["port"]);
    stranger.Open();
    stranger.Send(std::string(token.size(), '0'));
    EXPECT_EQ(stranger.Receive(), std::nullopt) << "a wrong token was not dropped";

    WebSocketClient extension = WebSocketClient::Connect(opened["port"]);
    extension.Open();
    extension.Send(token);
    extension.Send(kRequest);
    const std::optional<std::string> answer = extension.Receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(nlohmann::json::parse(*answer)["id"], 1) << *answer;
    // Taken, the socket listens no more.
    EXPECT_THROW(WebSocketClient::Connect(opened["port"]), std::runtime_error);
    EXPECT_NO_THROW(extension.Close());
    EXPECT_EQ(host.Wait(), 0);
}

// Programs the control starts inherit the host's descriptors: the browser's pipes must not be
// among them, and what they print must not reach the browser.
TEST(KvoBridge, KeepsTheBrowsersPipesFromTheProgramsItStarts) {
    TempPrefix prefix;
    // Like Chromium, hand the host only its standard descriptors.
    ChildProcess host({KVO_BRIDGE_PATH, kvo::bridge::kExtensionOrigin},
                      {.pipe_input = true, .pipe_output = true});
    const pid_t pid = host.pid();
    // Once the first answer is back the host has set its descriptors up.
    const std::string frame = Frame(kRequest);
    ASSERT_EQ(write(host.input(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    char length[4];
    ASSERT_EQ(read(host.output(), length, sizeof length), 4);

    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    const auto target = [&](const std::string& fd) {
        return std::filesystem::read_symlink(fds + fd).string();
    };
    EXPECT_EQ(target("0"), "/dev/null");
    EXPECT_EQ(target("1"), target("2"));
    // The host's copies of the two pipes, known by the pipes' names at this end.
    const std::string browser[] = {
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(host.input())).string(),
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(host.output())).string(),
    };
    std::size_t browserPipes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        const std::string fd = entry.path().filename().string();
        const std::string linked = target(fd);
        if (linked != browser[0] && linked != browser[1]) {
            continue;
        }
        ++browserPipes;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
        std::string field, flags;
        while (info >> field && field != "flags:") {
        }
        info >> flags;
        EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << "descriptor " << fd;
    }
    EXPECT_EQ(browserPipes, 2u);
    host.CloseInput();
    host.Wait();
}

// A control session against a loopback configuration server and web service, with the test
// detection plug-in reporting a memory size of 3 MB of text.
class KvoBridgeSession : public ::testing::Test {
  protected:
    KvoBridgeSession() : server_([this](const HttpRequest& request) { return Answer(request); }) {
        for (std::size_t i = 0; huge_.size() < kThreeMegabytes; ++i) {
            huge_ += "\"quoted\" \\ \xc3\xa9t\xc3\xa9 " + std::to_string(i) + " ";
        }
        calls_.Answer(
            "KVO_TEST_DETECTION_TEXT",
            "71060\tos\tname\t0\t\t\tDebian\t\r\n71063\tram\tsize\t0\t\t\t" + huge_ + "\t\r\n");
        const ProgramRun registered = RunProgram({KVO_PROGRAM_PATH, "regsvr", KVO_MODULE_PATH});
        EXPECT_EQ(registered.status, 0) << registered.err;
        WriteInstallation();
    }

    std::string Answer(const HttpRequest& request) const {
        const auto name = [](const char* path) {
            return std::filesystem::path(path).filename().string();
        };
        if (request.method == "GET") {
            return HttpTestServer::Answer(
                200, "OK",
                "<?xml version=\"1.0\" encoding=\"utf-8\"?><config>"
                "<item id='detection_lib'>" +
                    name(KVO_TEST_DETECTION_PATH) +
                    "</item><item id='detection_lib_version'>2.0.0.14</item>"
                    "<item id='detection_lib_setup'>detection_setup</item>"
                    "<item id='analysis_lib'>" +
                    name(KVO_TEST_ANALYSIS_PATH) +
                    "</item><item id='analysis_lib_version'>1.0.2.7</item>"
                    "<item id='analysis_lib_setup'>analysis_setup</item>"
                    "<item id='setup_url'>127.0.0.1:9/setup</item>"
                    "<item id='ws_host'>" +
                    server_.Host() + "</item></config>");
        }
        return HttpTestServer::Answer(200, "OK", "<soap12:Envelope></soap12:Envelope>",
                                      "application/soap+xml; charset=utf-8");
    }

    void WriteInstallation() {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::pair<const char*, std::string> values[] = {
            {"ConfigHost", server_.Host()},
            {"AppDir", prefix_.path().string()},
            {"LibDir", std::filesystem::path(KVO_TEST_DETECTION_PATH).parent_path().string()},
            {"run", "{C0FFEE00-0000-4000-8000-000000000001}"},
        };
        for (const auto& [name, text] : values) {
            ASSERT_EQ(
                RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1)),
                ERROR_SUCCESS);
        }
        const std::string sites = std::string(kSite) + '\0' + '\0';
        ASSERT_EQ(RegSetValueExA(key, "AllowedSites", 0, REG_MULTI_SZ,
                                 reinterpret_cast<const BYTE*>(sites.data()),
                                 static_cast<DWORD>(sites.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    TempPrefix prefix_;
    PluginCalls calls_;
    HttpTestServer server_;
    std::string huge_;
};

TEST_F(KvoBridgeSession, AThreeMegabyteAnswerArrivesWholeAfterJoining) {
    const auto request = [](int id, const char* op, nlohmann::json args) {
        nlohmann::json r = {{"id", id}, {"origin", kSite}, {"object", 1}, {"op", op}};
        if (!args.is_null()) {
            r["member"] = "Value";
            r["args"] = std::move(args);
        }
        return Frame(r.dump());
    };
    const HostRun run = RunHost({kvo::bridge::kExtensionOrigin},
                                request(1, "create", nullptr) + request(2, "get", {"ram.size"}) +
                                    request(3, "get", {"os.name"}));
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GT(run.messages.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(run.messages.front())["id"], 1);

    // The chunks of answer 2, joined in order as the extension joins them, then answer 3.
    std::string joined;
    std::size_t chunks = 0;
    for (std::size_t i = 1; i + 1 < run.messages.size(); ++i) {
        EXPECT_LE(run.messages[i].size(), kvo::bridge::kMaxOutgoingMessage);
        const nlohmann::json chunk = nlohmann::json::parse(run.messages[i]);
        EXPECT_EQ(chunk["id"], 2);
        EXPECT_EQ(chunk["chunk"], chunks++);
        EXPECT_EQ(chunk["chunks"], run.messages.size() - 2);
        joined += chunk["data"].get<std::string>();
    }
    const nlohmann::json answer = nlohmann::json::parse(joined);
    EXPECT_EQ(answer["hr"], 0);
    EXPECT_EQ(answer["result"], huge_);
    EXPECT_EQ(nlohmann::json::parse(run.messages.back())["result"], "Debian");
}

// What `kvo bridge install` leaves for Chromium: the host manifest naming the host and the one
// extension that may start it; with a prefix, a wrapper that starts the host for that prefix
// whatever Chromium's own environment says.
TEST(KvoBridgeInstall, WritesTheHostManifestForTheExtension) {
    TempDir dir;
    unsetenv("KVO_PREFIX");  // the default prefix: the manifest names the host itself
    const auto manifest = [](const std::filesystem::path& userData) {
        std::ifstream file(userData / "NativeMessagingHosts" / "com.kelvora.kvo_bridge.json");
        return nlohmann::json::parse(file);
    };
    const std::filesystem::path plain = dir.path() / "plain";
    ProgramRun run =
        RunProgram({KVO_PROGRAM_PATH, "bridge", "install", "--user-data-dir", plain.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("extension id: cdldopcflbcbljemdolmehmpabpgkpkb"), std::string::npos);
    const nlohmann::json written = manifest(plain);
    EXPECT_EQ(written["name"], "com.kelvora.kvo_bridge");
    EXPECT_EQ(written["type"], "stdio");
    EXPECT_EQ(written["allowed_origins"], nlohmann::json::array({kvo::bridge::kExtensionOrigin}));
    EXPECT_EQ(written["path"], std::filesystem::canonical(KVO_BRIDGE_PATH).string());

    // Firefox's, in ~/.mozilla by default, allowing the extension whose manifest names that id.
    const std::filesystem::path home = dir.path() / "home";
    run = RunProgram({KVO_PROGRAM_PATH, "bridge", "install", "--browser", "firefox"},
                     RunOptions{.environment = {{"HOME", home.string()}}});
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream firefoxFile(home / ".mozilla/native-messaging-hosts/com.kelvora.kvo_bridge.json");
    const nlohmann::json firefox = nlohmann::json::parse(firefoxFile, nullptr, false);
    EXPECT_EQ(firefox["type"], "stdio") << firefox;
    EXPECT_EQ(firefox["allowed_extensions"],
              nlohmann::json::array({kvo::bridge::kFirefoxExtensionId}));
    EXPECT_EQ(firefox["path"], written["path"]);
    const std::string label = "extension: ";
    const std::size_t at = run.out.find(label) + label.size();
    std::ifstream extension(std::filesystem::path(run.out.substr(at, run.out.find('\n', at) - at)) /
                            "manifest.json");
    const nlohmann::json extensionManifest = nlohmann::json::parse(extension, nullptr, false);
    EXPECT_EQ(extensionManifest["browser_specific_settings"]["gecko"]["id"],
              kvo::bridge::kFirefoxExtensionId);
    EXPECT_FALSE(extensionManifest.contains("key"));

    // One folder cannot be both browsers', and a browser must be one of them.
    EXPECT_EQ(RunProgram({KVO_PROGRAM_PATH, "bridge", "install", "--browser", "all",
                          "--user-data-dir", plain.string()})
                  .status,
              2);
    EXPECT_EQ(RunProgram({KVO_PROGRAM_PATH, "bridge", "install", "--browser", "opera"}).status, 2);

    TempPrefix elsewhere;  // the environment's prefix from here on, which the wrapper must not use

    // A prefix whose name a shell would split or unquote, allowing the one site.
    const std::string prefix = (dir.path() / "it's a \"prefix\" $HOME").string();
    const std::string sites = std::string(kSite);
    run = RunProgram({KVO_PROGRAM_PATH, "--prefix", prefix, "reg", "add", "HKLM\\software\\Kelvora",
                      "/v", "AllowedSites", "/t", "REG_MULTI_SZ", "/d", sites, "/f"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::filesystem::path prefixed = dir.path() / "prefixed";
    run = RunProgram({KVO_PROGRAM_PATH, "--prefix", prefix, "bridge", "install", "--user-data-dir",
                      prefixed.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string host = manifest(prefixed)["path"];
    // Only the wrapper's prefix allows the site: the request reaches the session, which
    // answers that the page has no such control instead of refusing the site.
    const HostRun served = RunHost({kvo::bridge::kExtensionOrigin}, Frame(kRequest), host);
    EXPECT_EQ(served.status, 0) << served.err;
    ASSERT_EQ(served.messages.size(), 1u) << served.err;
    EXPECT_EQ(nlohmann::json::parse(served.messages[0])["error"], "no control 1 on this page");
    const HostRun direct = RunHost({kvo::bridge::kExtensionOrigin}, Frame(kRequest));
    ASSERT_EQ(direct.messages.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(direct.messages[0])["error"],
              "the site http://127.0.0.1:8640 may not use the control");
}

}  // namespace
}  // namespace kvo::testing
