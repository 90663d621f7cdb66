#include "session/session_limits.h"

#include <charconv>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/log.h"
#include "session/registry_text.h"

namespace kvo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSetupWait = std::chrono::minutes(10);
constexpr milliseconds kStartupTime = std::chrono::minutes(30);

// The end of the start-up under way; none outside a start-up.
std::optional<Clock::time_point>& StartupEnd() {
    static std::optional<Clock::time_point> end;
    return end;
}

milliseconds Setting(const char* name, milliseconds fallback) {
    std::optional<std::string> text = ReadInstallationText(name);
    if (!text) {
        return fallback;
    }
    double seconds = 0;
    // The analyzer takes the optional's string for changed between the two data() calls.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.InnerPointer)
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    // The whole text must be the number: "60s" stops at the "s" and falls back, as do "0" and
    // "-5".
    if (error != std::errc() || end != text->data() + text->size() || !(seconds > 0)) {
        KVO_LOG(logging::kWarn) << "Setting " << name << " is no number of seconds: " << *text;
        return fallback;
    }
    // Fractions survive down to the millisecond: "1.5" gives 1500.
    return std::chrono::duration_cast<milliseconds>(std::chrono::duration<double>(seconds));
}

// The time a bound may take: its own, cut to what the start-up under way has left.
milliseconds WithinStartup(milliseconds own) {
    const std::optional<Clock::time_point>& end = StartupEnd();
    if (!end) {
        return own;
    }
    auto left = std::chrono::duration_cast<milliseconds>(*end - Clock::now());
    if (left <= milliseconds(0)) {
        KVO_LOG(logging::kErr) << "Start-up took longer than allowed.";
        throw Error("Start-up took longer than allowed.");
    }
    // With 1795 s of an 1800 s start-up gone, a 60 s bound shrinks to 5 s.
    return std::min(own, left);
}

}  // namespace

TransferBounds SessionLimits::Document() {
    return {kDocumentBounds.max_bytes,
            WithinStartup(Setting("DocumentDeadline", kDocumentBounds.time))};
}

TransferBounds SessionLimits::SetupProgram() {
    return {kSetupProgramBounds.max_bytes,
            WithinStartup(Setting("SetupDeadline", kSetupProgramBounds.time))};
}

milliseconds SessionLimits::SetupWait() {
    return WithinStartup(Setting("SetupWait", kSetupWait));
}

SessionLimits::Startup::Startup() {
    // There is one end for the process, so Startup objects must not overlap: a second would
    // replace the end, and its destructor would lift the first one's deadline.
    StartupEnd() = Clock::now() + Setting("StartupDeadline", kStartupTime);
}

SessionLimits::Startup::~Startup() {
    StartupEnd().reset();
}

}  // namespace kvo
