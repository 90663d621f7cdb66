// A Chromium driven through chromedriver's WebDriver protocol on 127.0.0.1, for tests that load a
// real page with the bridge extension: chromedriver starts on a loopback port kept for it, one
// session is opened with the given Chromium arguments, and both go when the object goes.
//     WebDriver browser(BrowserOnPath(BridgeBrowser::kChromium), {"--headless=new", ...});
//     browser.Navigate("http://127.0.0.1:8640/demo/");
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browser_driver.h"
#include "support/child_process.h"

namespace httplib {
class Client;
}

namespace kvo::testing {

class WebDriver : public BrowserDriver {
  public:
    // Throws std::runtime_error when chromedriver or the browser session cannot start.
    WebDriver(const std::string& chromium, const std::vector<std::string>& arguments);
    ~WebDriver() override;
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    void Navigate(const std::string& url) override;
    nlohmann::json Execute(const std::string& script) override;
    nlohmann::json ExecuteAsync(const std::string& script) override;
    std::string Screenshot() override;
    // Lays pages out as a phone's screen of width x height CSS pixels would, honouring their
    // viewport; a desktop window cannot be made that narrow.
    void EmulatePhone(int width, int height);
    std::vector<std::string> Windows() override;
    std::string CurrentWindow() override;
    void SwitchToWindow(const std::string& handle) override;
    void OpenTab(const std::string& url) override;
    std::string ExtensionOrigin() const override;

  private:
    nlohmann::json Command(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr);

    int port_ = 0;  // chromedriver's
    ChildProcess driver_;
    std::unique_ptr<httplib::Client> client_;
    std::string session_;
};

// A headless Chromium's arguments with the bridge extension at `extension` loaded into the
// profile folder, and nothing of its own on the network.
std::vector<std::string> BridgeChromiumArguments(const std::filesystem::path& profile,
                                                 const std::string& extension);

}  // namespace kvo::testing
