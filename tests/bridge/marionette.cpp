/*
 * Prepares a profile folder, starts Firefox on it, learns Marionette's port from the child's
 * output and talks to it over one blocking socket. Public calls go through Command, which numbers
 * a request, hands it to Send and waits in Receive for the answer before returning, so one request
 * is in flight at a time. Construction has a fixed order: profile, process, port, greeting,
 * session, add-on. The fixed UUID ties the profile's preferences to the origin given to callers.
 */
#include "marionette.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>

#include "extension_identity.h"
#include "support/loopback.h"

namespace kvo::testing {

namespace {

namespace fs = std::filesystem;

// Marionette on a port of its choosing, which it names on standard output; nothing of Firefox's
// own on the network: every other address goes to a proxy on the discard port, which refuses.
// The temporary add-on keeps its storage and address over a restart, as an installed one does,
// and its address is one the test knows, so the test can open the extension's own pages.
constexpr const char* kExtensionUuid = "5b0e6f3c-8d1a-4c7e-9f2b-3a6d4e8c1b70";
// Loopback is exempt from the dead proxy, so pages served by the test itself still load.
// StartFirefox appends one more preference, which is why the text ends with a newline.
constexpr const char* kPreferences = R"(user_pref("marionette.port", 0);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.no_proxies_on", "localhost, 127.0.0.1");
user_pref("network.proxy.allow_hijacking_localhost", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("app.normandy.enabled", false);
user_pref("app.update.disabledForTesting", true);
user_pref("messaging-system.rsexperimentloader.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.webextensions.keepStorageOnUninstall", true);
user_pref("extensions.webextensions.keepUuidOnUninstall", true);
)";

// Marionette logs "Marionette  INFO  Listening on port N" once it listens.
int ReadMarionettePort(ChildProcess& firefox) {
    static const std::regex kListening(R"(Marionette\s+INFO\s+Listening on port (\d+))");
    // Lines that do not match are dropped. "Marionette  INFO  Listening on port 41235" gives
    // 41235; if the output ends first the result is 0, which the constructor takes as a failed
    // start.
    while (const std::optional<std::string> line = firefox.ReadLine()) {
        std::smatch match;
        if (std::regex_search(*line, match, kListening)) {
            return std::stoi(match[1]);
        }
    }
    return 0;
}

ChildProcess StartFirefox(const std::string& firefox, const fs::path& profile,
                          const fs::path& home) {
    // The folder has to exist first, since an ofstream creates the file but not its parents.
    fs::create_directories(profile);
    const nlohmann::json uuids = {{kvo::bridge::kFirefoxExtensionId, kExtensionUuid}};
    // The map is dumped twice: once into JSON text, then again as a quoted string with its inner
    // quotes escaped, because the preference holds text, not an object. The temporary stream
    // closes at the end of this statement, so the file is complete before Firefox starts.
    std::ofstream(profile / "user.js")
        << kPreferences << "user_pref(\"extensions.webextensions.uuids\", "
        << nlohmann::json(uuids.dump()).dump() << ");\n";
    return ChildProcess(
        // System access lets the driver open the extension's own pages as the person would from
        // the add-ons manager; without it Marionette navigates only to web addresses.
        {firefox, "-headless", "-marionette", "-remote-allow-system-access", "-no-remote",
         "-profile", profile.string(), "--window-size=1280,900", "about:blank"},
        {.environment = {{"HOME", home.string()}, {"MOZ_CRASHREPORTER_DISABLE", "1"}},
         .pipe_output = true,
         .error_file = "/dev/null"});
}

}  // namespace

Marionette::Marionette(const std::string& firefox, const fs::path& profile, const fs::path& home,
                       const std::string& extension)
    : firefox_(StartFirefox(firefox, profile, home)) {
    // The port must be read before the output is closed.
    const int port = ReadMarionettePort(firefox_);
    firefox_.CloseOutput();
    try {
        if (port == 0) {
            throw std::runtime_error("Firefox did not start Marionette");
        }
        socket_ = ConnectLoopback(port);
        // It has to be consumed before the first command, or Command would take this object for
        // its answer and throw.
        Receive();  // the greeting: {"applicationType":"gecko","marionetteProtocol":3}
        Command("WebDriver:NewSession", {{"capabilities", nlohmann::json::object()}});
        Command("Addon:Install", {{"path", extension}, {"temporary", true}});
    } catch (...) {
        // A constructor that throws gets no destructor call, so the socket and the process are
        // ended here. The socket is still -1 if the failure came before the connection was made.
        if (socket_ >= 0) {
            close(socket_);
        }
        firefox_.Stop(SIGTERM);
        throw;
    }
}

Marionette::~Marionette() {
    close(socket_);
    firefox_.Stop(SIGTERM);
}

// Returns the result part of the answer. The first call sends [0, 1, "WebDriver:NewSession",
// {...}] and expects [1, 1, null, {...}]; another id or shape means the stream is out of step, and
// a non-null third element is Marionette's error. Both throw.
nlohmann::json Marionette::Command(const std::string& name, const nlohmann::json& parameters) {
    const long id = next_id_++;
    Send(nlohmann::json::array({0, id, name, parameters}).dump());
    const nlohmann::json answer = Receive();
    if (!answer.is_array() || answer.size() != 4 || answer[1] != id) {
        throw std::runtime_error("Marionette answered " + name + " with " + answer.dump());
    }
    if (!answer[2].is_null()) {
        throw std::runtime_error("Marionette refused " + name + ": " + answer[2].dump());
    }
    return answer[3];
}

void Marionette::Send(const std::string& text) {
    // The prefix counts bytes, not characters: a 12-byte command [0,1,"a",{}] goes out as
    // 12:[0,1,"a",{}].
    const std::string message = std::to_string(text.size()) + ":" + text;
    for (std::size_t done = 0; done < message.size();) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could kill the test process. A send may take only part of the message, so the
        // loop goes on from what was accepted.
        const ssize_t sent =
            send(socket_, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            throw std::runtime_error("Marionette's connection is gone");
        }
        done += static_cast<std::size_t>(sent);
    }
}

nlohmann::json Marionette::Receive() {
    std::string length;
    char c = 0;
    // Reading single bytes stops exactly at the colon and leaves the JSON for the loop below. If
    // the connection ends early, c still holds the last digit or 0, and the check after the loop
    // throws.
    while (recv(socket_, &c, 1, 0) == 1 && c != ':') {
        length += c;
    }
    if (c != ':' || length.empty()) {
        throw std::runtime_error("Marionette's connection ended");
    }
    std::string text(std::stoul(length), '\0');
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t got = recv(socket_, text.data() + done, text.size() - done, 0);
        if (got <= 0) {
            throw std::runtime_error("Marionette's connection ended inside a message");
        }
        done += static_cast<std::size_t>(got);
    }
    return nlohmann::json::parse(text);
}

void Marionette::Navigate(const std::string& url) {
    Command("WebDriver:Navigate", {{"url", url}});
}

nlohmann::json Marionette::Execute(const std::string& script) {
    return Command("WebDriver:ExecuteScript",
                   {{"script", script}, {"args", nlohmann::json::array()}})
        .at("value");
}

// Marionette passes the script a callback as its last argument. With no other arguments that is
// arguments[0], and the value given to it is what returns here.
nlohmann::json Marionette::ExecuteAsync(const std::string& script) {
    return Command("WebDriver:ExecuteAsyncScript",
                   {{"script", script}, {"args", nlohmann::json::array()}})
        .at("value");
}

std::string Marionette::Screenshot() {
    return DecodeBase64(Command("WebDriver:TakeScreenshot", {{"full", false}}).at("value"));
}

std::vector<std::string> Marionette::Windows() {
    const nlohmann::json handles = Command("WebDriver:GetWindowHandles", nlohmann::json::object());
    // Accepts the handles either as a bare array or wrapped in an object under "value".
    return (handles.is_object() ? handles.at("value") : handles).get<std::vector<std::string>>();
}

std::string Marionette::CurrentWindow() {
    return Command("WebDriver:GetWindowHandle", nlohmann::json::object()).at("value");
}

void Marionette::SwitchToWindow(const std::string& handle) {
    Command("WebDriver:SwitchToWindow", {{"handle", handle}});
}

void Marionette::OpenTab(const std::string& url) {
    // Opening a tab does not make it current, so without the switch Navigate would load the page
    // in the old one.
    SwitchToWindow(Command("WebDriver:NewWindow", {{"type", "tab"}}).at("handle"));
    Navigate(url);
}

std::string Marionette::ExtensionOrigin() const {
    return std::string("moz-extension://") + kExtensionUuid;
}

}  // namespace kvo::testing
