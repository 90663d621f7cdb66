// Lets a test see the calls the test plug-ins (tests/fixtures/plugins) receive: while it lives,
// KVO_TEST_PLUGIN_CALLS names a fresh file to which every export appends one line
// "<plugin>.<export> <argument>" (backslash, line feed, carriage return and tab escaped).
//     kvo::testing::PluginCalls calls;
//     ...
//     EXPECT_EQ(calls.Lines(), (std::vector<std::string>{"detection.SetConfig <config/>"}));
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kvo::testing {

class PluginCalls {
  public:
    PluginCalls() : path_((dir_.path() / "calls").string()) {
        setenv("KVO_TEST_PLUGIN_CALLS", path_.c_str(), 1);
    }
    ~PluginCalls() { unsetenv("KVO_TEST_PLUGIN_CALLS"); }
    PluginCalls(const PluginCalls&) = delete;
    PluginCalls& operator=(const PluginCalls&) = delete;

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream file(path_);
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Names a file holding `text` in the environment variable, for the plug-ins' answers
    // (KVO_TEST_DETECTION_TEXT, KVO_TEST_ANALYSIS_RESULTS). Unset when the object goes.
    void Answer(const std::string& variable, const std::string& text) {
        std::string path = (dir_.path() / variable).string();
        std::ofstream(path, std::ios::binary) << text;
        setenv(variable.c_str(), path.c_str(), 1);
        answers_.push_back(variable);
    }

    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::string path_;
    std::vector<std::string> answers_;

    // Declared last so it runs first: unsets the answer variables before the folder goes.
    struct Unsetter {
        std::vector<std::string>* names;
        ~Unsetter() {
            for (const std::string& name : *names) {
                unsetenv(name.c_str());
            }
        }
    } unsetter_{&answers_};
};

}  // namespace kvo::testing
