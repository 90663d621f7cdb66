// Feeds kvo-bridge what a browser could write to its standard input: the bytes go through a real
// pipe into the frame reader, and every whole frame is answered by a bridge session whose
// allow-list holds one site, as the host does. No answer may throw or exceed what a browser takes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bridge_session.h"
#include "native_messaging.h"

namespace {

// Larger inputs would fill the pipe before the reader starts.
constexpr std::size_t kMaxInput = 60000;

std::string& Prefix() {
    static std::string prefix = "/tmp/kvo-bridge-fuzz-XXXXXX";
    return prefix;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An empty prefix: the control is not registered, so a create fails as on a fresh machine.
    if (mkdtemp(Prefix().data()) != nullptr) {
        setenv("KVO_PREFIX", Prefix().c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(Prefix()); });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return 0;
    }
    if (write(fds[1], data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    close(fds[1]);
    kvo::bridge::BridgeSession session(kvo::bridge::AllowedSites({"http://127.0.0.1:8640"}));
    kvo::bridge::FrameReader reader(fds[0]);
    try {
        while (auto request = reader.Next()) {
            const std::string answer = session.Handle(*request).dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace);
            for (const std::string& message : kvo::bridge::FrameAnswer(1, answer)) {
                if (message.size() > kvo::bridge::kMaxOutgoingMessage) {
                    std::abort();
                }
            }
        }
    } catch (const kvo::bridge::FrameError&) {
        // Refused framing ends the host; nothing else may escape.
    }
    close(fds[0]);
    return 0;
}
