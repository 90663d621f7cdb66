#include "call_log.h"

#include "debug/debugapi.h"

namespace kvo::tool {

CallLog::CallLog()
    : handle_(platform::debug::AddListener([this](const char* text) { Add(text); })) {}

CallLog::~CallLog() {
    platform::debug::RemoveListener(handle_);
}

// A line reads "[ActiveX]  17:46:07 ERR   | . . text"; the header block has no bar.
void CallLog::Add(std::string raw) {
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) {
        raw.pop_back();
    }
    const std::size_t bar = raw.find(" | ");
    if (bar == std::string::npos) {
        return;
    }
    const std::string head = raw.substr(0, raw.find_last_not_of(' ', bar) + 1);
    std::string text = raw.substr(bar + 3);
    int depth = 0;
    while (text.starts_with(". ")) {
        text.erase(0, 2);
        ++depth;
    }
    lines_.push_back({head.substr(head.find_last_of(' ') + 1), std::move(text), depth});
}

}  // namespace kvo::tool
