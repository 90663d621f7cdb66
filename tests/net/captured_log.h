// The log's lines as they reach the debugger, collected for one test: the log starts afresh with
// every level let through, and each line is split into its level and its message.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "debug/debugapi.h"
#include "foundation/log.h"

namespace kvo::testing {

class CapturedLog {
  public:
    CapturedLog() {
        logging::Log::ResetForTesting();
        logging::Log::Instance().SetThreshold(logging::kDump);
        handle_ = platform::debug::AddListener([this](const char* text) { Add(text); });
    }
    ~CapturedLog() {
        platform::debug::RemoveListener(handle_);
        logging::Log::ResetForTesting();
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // (level name, message without prefix, indent or line end), in the order written.
    const std::vector<std::pair<std::string, std::string>>& Lines() const { return lines_; }
    void Clear() { lines_.clear(); }

  private:
    void Add(const std::string& text) {
        std::size_t bar = text.find(" | ");
        if (bar == std::string::npos) {
            return;
        }
        std::size_t level_end = text.find_last_not_of(' ', bar - 1);
        std::size_t level_start = text.rfind(' ', level_end) + 1;
        std::string message = text.substr(bar + 3);
        while (message.starts_with(". ")) {
            message.erase(0, 2);
        }
        if (message.ends_with('\n')) {
            message.pop_back();
        }
        lines_.emplace_back(text.substr(level_start, level_end + 1 - level_start), message);
    }

    int handle_ = 0;
    std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace kvo::testing
