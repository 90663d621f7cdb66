#include "browser_driver.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "marionette.h"
#include "web_driver.h"

namespace kvo::testing {

namespace fs = std::filesystem;

nlohmann::json BrowserDriver::WaitFor(const std::string& script, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        nlohmann::json value = Execute(script);
        const bool done = !value.is_null() && value != false;
        if (done || std::chrono::steady_clock::now() > end) {
            return value;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

std::string BrowserName(BridgeBrowser browser) {
    return browser == BridgeBrowser::kChromium ? "Chromium" : "Firefox";
}

std::string BrowserOnPath(BridgeBrowser browser) {
    const std::vector<std::string> names = browser == BridgeBrowser::kChromium
                                               ? std::vector<std::string>{"chromium"}
                                               : std::vector<std::string>{"firefox-esr", "firefox"};
    const char* path = std::getenv("PATH");
    for (const std::string& name : names) {
        std::istringstream folders(path != nullptr ? path : "");
        for (std::string folder; std::getline(folders, folder, ':');) {
            const fs::path candidate = fs::path(folder) / name;
            if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
                return fs::absolute(candidate).string();
            }
        }
    }
    return {};
}

std::unique_ptr<BrowserDriver> StartBridgeBrowser(BridgeBrowser browser,
                                                  const BridgeBrowserSetup& setup) {
    const std::string program = BrowserOnPath(browser);
    if (program.empty()) {
        throw std::runtime_error("no " + BrowserName(browser) +
                                 " on PATH (Debian packages chromium and chromium-driver, "
                                 "firefox-esr)");
    }
    if (browser == BridgeBrowser::kFirefox) {
        return std::make_unique<Marionette>(program, setup.profile, setup.home, setup.extension);
    }
    std::vector<std::string> args = BridgeChromiumArguments(setup.profile, setup.extension);
    args.push_back("--window-size=1280,900");
    return std::make_unique<WebDriver>(program, args);
}

std::string DecodeBase64(const std::string& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string::npos) {
            continue;  // padding and line breaks
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace kvo::testing
