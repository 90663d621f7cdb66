#include "web_driver.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>

namespace kvo::testing {

namespace {

// chromedriver prints "ChromeDriver was started successfully on port N." once it listens.
int ReadDriverPort(ChildProcess& driver) {
    static const std::regex kStarted(R"(on port (\d+)\.)");
    while (const std::optional<std::string> line = driver.ReadLine()) {
        std::smatch match;
        if (line->find("started successfully") != std::string::npos &&
            std::regex_search(*line, match, kStarted)) {
            return std::stoi(match[1]);
        }
    }
    return 0;
}

}  // namespace

WebDriver::WebDriver(const std::string& chromium, const std::vector<std::string>& arguments)
    : driver_({"chromedriver", "--port=0"}, {.pipe_output = true}) {
    const int port = ReadDriverPort(driver_);
    driver_.CloseOutput();
    if (port == 0) {
        throw std::runtime_error("chromedriver did not start");
    }
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(120, 0);
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", chromium}, {"args", arguments}}}}}}}};
    try {
        session_ = Command("POST", "/session", capabilities)["sessionId"].get<std::string>();
    } catch (...) {
        driver_.Stop(SIGTERM);
        throw;
    }
}

WebDriver::~WebDriver() {
    if (!session_.empty()) {
        client_->Delete("/session/" + session_);
    }
    driver_.Stop(SIGTERM);
}

nlohmann::json WebDriver::Command(const std::string& method, const std::string& path,
                                  const nlohmann::json& body) {
    httplib::Result result =
        method == "GET" ? client_->Get(path) : client_->Post(path, body.dump(), "application/json");
    if (!result) {
        throw std::runtime_error("chromedriver did not answer " + method + " " + path);
    }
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

nlohmann::json WebDriver::ExecuteAsync(const std::string& script) {
    return Command("POST", "/session/" + session_ + "/execute/async",
                   {{"script", script}, {"args", nlohmann::json::array()}});
}

std::string WebDriver::Screenshot() {
    return DecodeBase64(Command("GET", "/session/" + session_ + "/screenshot").get<std::string>());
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
