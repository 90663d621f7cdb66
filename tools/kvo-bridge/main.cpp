// kvo-bridge: the native messaging host through which the browser extension lets a page call the
// control. Chromium starts it with the calling extension's origin as the first argument and
// talks to it over standard input and output until the page's connection closes.
#include <unistd.h>

#include <iostream>
#include <string>

#include "bridge_session.h"
#include "extension_identity.h"
#include "native_messaging.h"

namespace {

int Serve() {
    kvo::bridge::BridgeSession session(kvo::bridge::AllowedSites::FromRegistry());
    kvo::bridge::FrameReader reader(STDIN_FILENO);
    kvo::bridge::FrameWriter writer(STDOUT_FILENO);
    while (auto request = reader.Next()) {
        nlohmann::json answer = session.Handle(*request);
        std::int64_t id = answer["id"].is_number_integer() ? answer["id"].get<std::int64_t>() : 0;
        std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        for (const std::string& message : kvo::bridge::FrameAnswer(id, text)) {
            writer.Write(message);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != kvo::bridge::kExtensionOrigin) {
        std::cerr << "kvo-bridge: only the kvo bridge extension (" << kvo::bridge::kExtensionOrigin
                  << ") may start this host\n";
        return 1;
    }
    try {
        return Serve();
    } catch (const std::exception& error) {
        std::cerr << "kvo-bridge: " << error.what() << "\n";
        return 1;
    }
}
