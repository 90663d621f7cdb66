// What the control logs during one call, heard in this process through a debug-output listener:
// each line as its level, its text (scope dots and the line prefix taken off) and its depth, in
// order. Of the documents the control dumps, only the configuration document is kept.
//     CallLog log;                       // listening from here ...
//     host.Invoke(member, flags, args);
//     for (const CallLog::Line& line : log.Lines()) { ... }   // ... until log goes
#pragma once

#include <string>
#include <vector>

namespace kvo::tool {

class CallLog {
  public:
    struct Line {
        std::string level;  // "ERR", "TRACE", ...
        std::string text;
        int depth;  // the scopes it was logged in: 1 in a request's own, more in what it called
    };

    CallLog();
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    const std::vector<Line>& Lines() const { return lines_; }

  private:
    void Add(std::string raw);

    int handle_ = 0;
    std::vector<Line> lines_;
};

}  // namespace kvo::tool
