/*
 * Starts chromedriver on a port reserved beforehand, opens one browser session over HTTP and maps
 * each browser action to a request under that session's path. Requests pass through Command, which
 * returns the answer's "value" or throws, so callers see only successful results. HeldPort keeps
 * the port from being given away until chromedriver reports that it listens. The session id from
 * the constructor is needed by every later call, and the destructor ends the session before the
 * process.
 */
#include "web_driver.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>

#include "extension_identity.h"

namespace kvo::testing {

namespace {

// chromedriver prints "ChromeDriver was started successfully on port N." once it listens.
int ReadDriverPort(ChildProcess& driver) {
    static const std::regex kStarted(R"(on port (\d+)\.)");
    while (const std::optional<std::string> line = driver.ReadLine()) {
        std::smatch match;
        // Both tests must hold, so another line that merely names a port is passed over.
        // "ChromeDriver was started successfully on port 41235." gives 41235; output that ends
        // without such a line gives 0.
        if (line->find("started successfully") != std::string::npos &&
            std::regex_search(*line, match, kStarted)) {
            return std::stoi(match[1]);
        }
    }
    return 0;
}

// A loopback port kept for chromedriver until it listens: bound, not listening, on 127.0.0.1 and
// ::1 with SO_REUSEADDR, which keeps the kernel from handing it to anyone else and lets
// chromedriver, which binds with SO_REUSEADDR too, take it. chromedriver's own --port=0 takes a
// port on ::1 and then binds the same number on 127.0.0.1, where another process may hold it.
class HeldPort {
  public:
    HeldPort() {
        // A number free on 127.0.0.1 may be taken on ::1; then the kernel is asked for another.
        for (int attempt = 0; attempt < 100 && port_ == 0; ++attempt) {
            // Closes the previous attempt's sockets before Bind overwrites their descriptors.
            Release();
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The port asked for is 0, so a failure here is no clash over a number and another
            // attempt is not made; port_ stays 0 and the constructor throws.
            if (!Bind(v4_, v4)) {
                break;
            }
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            v6.sin6_port = v4.sin_port;
            // A machine without ::1 needs nothing held there.
            if (Bind(v6_, v6) || errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT) {
                // Reached with errno still that of the failed call in Bind. A number in use on ::1
                // gives EADDRINUSE, which leaves port_ at 0 and starts another round.
                port_ = ntohs(v4.sin_port);
            }
        }
        if (port_ == 0) {
            throw std::runtime_error("no loopback port for chromedriver");
        }
    }
    ~HeldPort() { Release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    int port() const { return port_; }

  private:
    // Binds a new socket to `address`, filling in the port the kernel gave when it was 0.
    template <typename Address>
    static bool Bind(int& fd, Address& address) {
        // The descriptor is stored before anything else can fail, so Release can close it after a
        // failed bind. SOCK_CLOEXEC keeps chromedriver from inheriting the held socket.
        fd = socket(reinterpret_cast<const sockaddr&>(address).sa_family,
                    SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        socklen_t length = sizeof address;
        // SO_REUSEADDR has to be set before bind to count for it. The && chain stops at the first
        // failure, leaving its errno for the caller.
        return fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
               bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
               getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    }

    void Release() {
        for (int* fd : {&v4_, &v6_}) {
            if (*fd >= 0) {
                close(*fd);
            }
            *fd = -1;
        }
    }

    int v4_ = -1;
    int v6_ = -1;
    int port_ = 0;
};

// The held sockets live until this function returns, which is after ReadDriverPort has seen
// chromedriver listening or its output end. The port goes out through the reference, 0 for a
// failed start.
ChildProcess StartDriver(int& port) {
    const HeldPort held;
    ChildProcess driver({"chromedriver", "--port=" + std::to_string(held.port())},
                        {.pipe_output = true});
    port = ReadDriverPort(driver);
    driver.CloseOutput();
    return driver;
}

}  // namespace

// StartDriver writes port_ while driver_ is being initialised. This works because port_ is
// declared before driver_, so its default 0 is set first and does not overwrite the result.
WebDriver::WebDriver(const std::string& chromium, const std::vector<std::string>& arguments)
    : driver_(StartDriver(port_)) {
    if (port_ == 0) {
        throw std::runtime_error("chromedriver did not start");
    }
    const int port = port_;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    // chromedriver answers only once the work is done, so starting the browser, loading a page or
    // waiting for an asynchronous script may keep a read waiting; the limit is 120 seconds.
    client_->set_read_timeout(120, 0);
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", chromium}, {"args", arguments}}}}}}}};
    try {
        session_ = Command("POST", "/session", capabilities)["sessionId"].get<std::string>();
    } catch (...) {
        // The destructor does not run when the constructor throws, so chromedriver is stopped
        // here.
        driver_.Stop(SIGTERM);
        throw;
    }
}

WebDriver::~WebDriver() {
    if (!session_.empty()) {
        // Sent while chromedriver still runs, so that it can close the browser itself.
        client_->Delete("/session/" + session_);
    }
    driver_.Stop(SIGTERM);
}

// The body is used for POST only; any method other than "GET" is sent as a POST. The null default
// serves the GET calls.
nlohmann::json WebDriver::Command(const std::string& method, const std::string& path,
                                  const nlohmann::json& body) {
    httplib::Result result =
        method == "GET" ? client_->Get(path) : client_->Post(path, body.dump(), "application/json");
    if (!result) {
        throw std::runtime_error("chromedriver did not answer " + method + " " + path);
    }
    // With exceptions off, a body that is not JSON parses to a discarded value, fails is_object
    // and is reported below with its text. The quote is cut at 2000 bytes.
    const nlohmann::json answer = nlohmann::json::parse(result->body, nullptr, false);
    if (result->status != 200 || !answer.is_object() || !answer.contains("value")) {
        throw std::runtime_error("chromedriver refused " + method + " " + path + ": " +
                                 result->body.substr(0, 2000));
    }
    return answer["value"];
}

void WebDriver::Navigate(const std::string& url) {
    Command("POST", "/session/" + session_ + "/url", {{"url", url}});
}

nlohmann::json WebDriver::Execute(const std::string& script) {
    return Command("POST", "/session/" + session_ + "/execute/sync",
                   {{"script", script}, {"args", nlohmann::json::array()}});
}

// As no arguments are passed, the callback the script must call is arguments[0]; the value handed
// to it is returned.
nlohmann::json WebDriver::ExecuteAsync(const std::string& script) {
    return Command("POST", "/session/" + session_ + "/execute/async",
                   {{"script", script}, {"args", nlohmann::json::array()}});
}

// Goes through chromedriver's DevTools command. A scale factor of 1 makes one CSS pixel one device
// pixel, so a width of 390 gives a screenshot 390 pixels wide.
void WebDriver::EmulatePhone(int width, int height) {
    Command("POST", "/session/" + session_ + "/goog/cdp/execute",
            {{"cmd", "Emulation.setDeviceMetricsOverride"},
             {"params",
              {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", true}}}});
}

std::string WebDriver::Screenshot() {
    return DecodeBase64(Command("GET", "/session/" + session_ + "/screenshot").get<std::string>());
}

std::vector<std::string> WebDriver::Windows() {
    return Command("GET", "/session/" + session_ + "/window/handles")
        .get<std::vector<std::string>>();
}

std::string WebDriver::CurrentWindow() {
    return Command("GET", "/session/" + session_ + "/window").get<std::string>();
}

void WebDriver::SwitchToWindow(const std::string& handle) {
    Command("POST", "/session/" + session_ + "/window", {{"handle", handle}});
}

void WebDriver::OpenTab(const std::string& url) {
    // The new tab is not current until switched to, and Navigate acts on the current one.
    SwitchToWindow(
        Command("POST", "/session/" + session_ + "/window/new", {{"type", "tab"}}).at("handle"));
    Navigate(url);
}

std::string WebDriver::ExtensionOrigin() const {
    return std::string("chrome-extension://") + kvo::bridge::kExtensionId;
}

std::vector<std::string> BridgeChromiumArguments(const std::filesystem::path& profile,
                                                 const std::string& extension) {
    std::vector<std::string> args = {
        "--headless=new",
        "--user-data-dir=" + profile.string(),
        "--load-extension=" + extension,
        "--disable-extensions-except=" + extension,
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    };
    if (geteuid() == 0) {
        args.push_back("--no-sandbox");  // Chromium's sandbox refuses to run as root
    }
    return args;
}

}  // namespace kvo::testing
