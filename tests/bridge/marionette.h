// A headless Firefox driven through Marionette, Firefox's own remote protocol, on 127.0.0.1: the
// test starts Firefox with a fresh profile and Marionette on a free port, opens one session and
// installs the bridge extension as a temporary add-on; Firefox goes when the object goes.
// Marionette's messages are "LENGTH:JSON"; a command is [0, id, name, parameters] and its answer
// [1, id, error, result].
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browser_driver.h"
#include "support/child_process.h"

namespace kvo::testing {

class Marionette : public BrowserDriver {
  public:
    // Firefox runs with `home` as HOME, where it looks for native messaging hosts, and the
    // profile folder made afresh. Throws std::runtime_error when Firefox or the session cannot
    // start or the extension cannot be installed.
    Marionette(const std::string& firefox, const std::filesystem::path& profile,
               const std::filesystem::path& home, const std::string& extension);
    ~Marionette() override;
    Marionette(const Marionette&) = delete;
    Marionette& operator=(const Marionette&) = delete;

    void Navigate(const std::string& url) override;
    nlohmann::json Execute(const std::string& script) override;
    nlohmann::json ExecuteAsync(const std::string& script) override;
    std::string Screenshot() override;
    std::vector<std::string> Windows() override;
    std::string CurrentWindow() override;
    void SwitchToWindow(const std::string& handle) override;
    void OpenTab(const std::string& url) override;
    std::string ExtensionOrigin() const override;

  private:
    nlohmann::json Command(const std::string& name, const nlohmann::json& parameters);
    void Send(const std::string& text);
    nlohmann::json Receive();

    ChildProcess firefox_;
    int socket_ = -1;
    long next_id_ = 1;
};

}  // namespace kvo::testing
