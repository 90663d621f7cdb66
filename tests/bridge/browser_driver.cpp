/*
 * Finds an installed browser on PATH, starts it with the bridge extension behind the BrowserDriver
 * interface, and waits for conditions in its pages. WaitFor wraps a condition in a script that
 * watches the document and sends it through the subclass's ExecuteAsync, so one wait works over
 * either protocol. The caller owns the driver that StartBridgeBrowser returns.
 */
#include "browser_driver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "marionette.h"
#include "web_driver.h"

namespace kvo::testing {

namespace fs = std::filesystem;

namespace {

// Each wait in the page ends before the browsers' default script time-out (30 s).
constexpr std::chrono::milliseconds kMostPageWait{20000};

// An asynchronous script that hands back the condition's value once it is met, asked at once
// and on each change of the document, or its value when `wait` ends. A condition that throws
// while the page is still building counts as not yet met.
std::string Observing(const std::string& condition, std::chrono::milliseconds wait) {
    // The condition sits in a function of its own, so its return ends one check and not the whole
    // script. Observer and timer each cancel the other, so the callback gets one value.
    return "const done = arguments[arguments.length - 1];"
           "const check = () => (function () { " +
           condition +
           " })();"
           "const met = (value) => value !== null && value !== undefined && value !== false;"
           "const first = check();"
           "if (met(first)) { done(first); return; }"
           "let timer;"
           "const observer = new MutationObserver(() => {"
           "  let value = null;"
           "  try { value = check(); } catch (e) { return; }"
           "  if (met(value)) { observer.disconnect(); clearTimeout(timer); done(value); }"
           "});"
           "observer.observe(document,"
           "  {subtree: true, childList: true, attributes: true, characterData: true});"
           "timer = setTimeout(() => { observer.disconnect(); done(check()); }, " +
           std::to_string(wait.count()) + ");";
}

}  // namespace

nlohmann::json BrowserDriver::WaitFor(const std::string& script, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // A 90 s limit becomes four waits of 20 s and a last one of about 10 s. Each new script
        // checks at once, so a change between two waits is not lost.
        const auto wait = std::clamp(left, std::chrono::milliseconds(0), kMostPageWait);
        nlohmann::json value = ExecuteAsync(Observing(script, wait));
        // As in the page's own test, 0, an empty string and an empty array count as met.
        const bool done = !value.is_null() && value != false;
        // wait equals left only in the last slice; a negative left is clamped to 0 and so needs
        // the test of its own.
        if (done || wait == left || left.count() <= 0) {
            return value;
        }
    }
}

// Also the suffix of the parameterised tests' names, where GoogleTest takes only letters, digits
// and underscores.
std::string BrowserName(BridgeBrowser browser) {
    return browser == BridgeBrowser::kChromium ? "Chromium" : "Firefox";
}

std::string BrowserOnPath(BridgeBrowser browser) {
    const std::vector<std::string> names = browser == BridgeBrowser::kChromium
                                               ? std::vector<std::string>{"chromium"}
                                               : std::vector<std::string>{"firefox-esr", "firefox"};
    const char* path = std::getenv("PATH");
    // Name order outranks folder order: firefox-esr in the last folder wins over firefox in the
    // first.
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
    // The demo page test checks that the form, verdict and bars end within the window's height.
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
        // For "TWFu", T (19) and W (22) give 12 bits, 1238; shifted right by 4 that is 77, "M",
        // and 4 bits stay for the next byte. Older bits shifted out at the top were already
        // written.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // Fewer than 8 bits left over are dropped: "TQ==" gives just "M".
    return out;
}

}  // namespace kvo::testing
