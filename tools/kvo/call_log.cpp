#include "call_log.h"

#include <string_view>

#include "debug/debugapi.h"

namespace kvo::tool {

namespace {

constexpr std::string_view kConfigurationDump = "Config Buffer = ";

}  // namespace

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
    std::string level = head.substr(head.find_last_of(' ') + 1);
    // The documents a request dumps are large and say nothing of why it failed, and a script
    // of many calls would hold them all; the configuration document says where the service is.
    if (level == "DUMP" && !text.starts_with(kConfigurationDump)) {
        return;
    }
    lines_.push_back({std::move(level), std::move(text), depth});
}

}  // namespace kvo::tool
