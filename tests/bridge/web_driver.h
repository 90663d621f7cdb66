// A Chromium driven through chromedriver's WebDriver protocol on 127.0.0.1, for tests that load a
// real page with the bridge extension: chromedriver starts on a free port, one session is opened
// with the given Chromium arguments, and both go when the object goes.
//     WebDriver browser(ChromiumOnPath(), {"--headless=new", ...});
//     browser.Navigate("http://127.0.0.1:8640/demo/");
//     nlohmann::json rows = browser.Execute("return document.rows.length");
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace httplib {
class Client;
}

namespace kvo::testing {

class WebDriver {
  public:
    // Throws std::runtime_error when chromedriver or the browser session cannot start.
    WebDriver(const std::string& chromium, const std::vector<std::string>& arguments);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    void Navigate(const std::string& url);
    // Runs the script in the page as a function body and returns its return value.
    nlohmann::json Execute(const std::string& script);
    // Runs the script as an async function body, with the callback that ends it as
    // arguments[0], and returns the value handed to the callback.
    nlohmann::json ExecuteAsync(const std::string& script);
    // Runs the script until it returns something other than null or false, or the time is up;
    // returns the last value.
    nlohmann::json WaitFor(const std::string& script, std::chrono::seconds limit);
    // The viewport as PNG bytes.
    std::string Screenshot();

  private:
    nlohmann::json Command(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr);

    ChildProcess driver_;
    std::unique_ptr<httplib::Client> client_;
    std::string session_;
};

// The absolute path of "chromium" found on PATH, or "" when there is none.
std::string ChromiumOnPath();

// A headless Chromium's arguments with the bridge extension at `extension` loaded into the
// profile folder, and nothing of its own on the network.
std::vector<std::string> BridgeChromiumArguments(const std::filesystem::path& profile,
                                                 const std::string& extension);

}  // namespace kvo::testing
