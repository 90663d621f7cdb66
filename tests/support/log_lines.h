// Captures the log through a debug-output listener for one test: the log starts afresh with every
// level let through, and each line is split into its level and its text (the part after the
// prefix and the scope dots).
//     kvo::testing::LogLines log;
//     ...
//     EXPECT_TRUE(log.Has("ERR", "Couldn't load library"));
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "debug/debugapi.h"
#include "foundation/log.h"

namespace kvo::testing {

struct LogLine {
    std::string level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out) {
    *out << line.level << " | " << line.text;
}

class LogLines {
  public:
    LogLines() {
        logging::Log::ResetForTesting();
        logging::Log::Instance().SetThreshold(logging::kDump);
        handle_ = platform::debug::AddListener([this](const char* text) { Add(text); });
    }
    ~LogLines() {
        platform::debug::RemoveListener(handle_);
        logging::Log::ResetForTesting();
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    const std::vector<LogLine>& lines() const { return lines_; }
    void Clear() { lines_.clear(); }

    bool Has(const std::string& level, const std::string& text) const {
        return Count(level, text) > 0;
    }
    int Count(const std::string& level, const std::string& text) const {
        int count = 0;
        for (const LogLine& line : lines_) {
            count += line.level == level && line.text == text ? 1 : 0;
        }
        return count;
    }
    // Every text of one level, in order.
    std::vector<std::string> Texts(const std::string& level) const {
        std::vector<std::string> texts;
        for (const LogLine& line : lines_) {
            if (line.level == level) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

  private:
    void Add(std::string raw) {
        while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) {
            raw.pop_back();
        }
        std::size_t bar = raw.find(" | ");
        if (bar == std::string::npos) {
            return;  // the log's header block
        }
        std::string head = raw.substr(0, bar);
        std::string level = head.substr(head.find_last_of(' ', head.find_last_not_of(' ')) + 1);
        level.erase(level.find_last_not_of(' ') + 1);
        std::string text = raw.substr(bar + 3);
        while (text.starts_with(". ")) {
            text.erase(0, 2);
        }
        lines_.push_back({level, text});
    }

    int handle_ = 0;
    std::vector<LogLine> lines_;
};

}  // namespace kvo::testing
