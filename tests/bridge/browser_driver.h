// A real browser driven by a test over the browser's remote protocol: chromedriver's WebDriver
// for Chromium (web_driver.h), Marionette for Firefox (marionette.h). Tests that load a page with
// the bridge extension go through this interface, so one test body runs in either browser.
//     std::unique_ptr<BrowserDriver> browser = StartBridgeBrowser(BridgeBrowser::kFirefox, ...);
//     browser->Navigate("http://127.0.0.1:8640/demo/");
//     nlohmann::json rows = browser->Execute("return document.rows.length");
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kvo::testing {

class BrowserDriver {
  public:
    virtual ~BrowserDriver() = default;

    virtual void Navigate(const std::string& url) = 0;
    // Runs the script in the page as a function body and returns its return value.
    virtual nlohmann::json Execute(const std::string& script) = 0;
    // Runs the script as an async function body, with the callback that ends it as
    // arguments[0], and returns the value handed to the callback.
    virtual nlohmann::json ExecuteAsync(const std::string& script) = 0;
    // The viewport as PNG bytes.
    virtual std::string Screenshot() = 0;
    // The open windows (tabs, and the extension's own windows), this session's one, and a switch
    // that sends the next commands to another.
    virtual std::vector<std::string> Windows() = 0;
    virtual std::string CurrentWindow() = 0;
    virtual void SwitchToWindow(const std::string& handle) = 0;
    // Opens the address, an extension's page too, in a new tab, and switches to it.
    virtual void OpenTab(const std::string& url) = 0;
    // Where the bridge extension's own pages are: "chrome-extension://ID" or
    // "moz-extension://UUID".
    virtual std::string ExtensionOrigin() const = 0;

    // Runs the script until it returns something other than null or false, or the time is up;
    // returns the last value. The script runs at once and again on each change of the page's
    // document (a MutationObserver), so it should read the document.
    nlohmann::json WaitFor(const std::string& script, std::chrono::seconds limit);
};

enum class BridgeBrowser { kChromium, kFirefox };

// Where a test's browser keeps its own files, and the extension folder `kvo bridge install`
// printed for it. Firefox finds host manifests below home; Chromium below profile.
struct BridgeBrowserSetup {
    std::filesystem::path profile;
    std::filesystem::path home;
    std::string extension;
};

// The browser's name as test names and messages give it: "Chromium", "Firefox".
std::string BrowserName(BridgeBrowser browser);
// The browser's program found on PATH, or "" when there is none.
std::string BrowserOnPath(BridgeBrowser browser);
// A headless browser with the bridge extension loaded, nothing of its own on the network, a
// 1280x900 window. Throws std::runtime_error when it cannot start.
std::unique_ptr<BrowserDriver> StartBridgeBrowser(BridgeBrowser browser,
                                                  const BridgeBrowserSetup& setup);

// Base64 text as bytes, padding and line breaks skipped.
std::string DecodeBase64(const std::string& text);

}  // namespace kvo::testing
