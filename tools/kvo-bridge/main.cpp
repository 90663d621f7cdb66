// kvo-bridge: the native messaging host through which the browser extension lets a page call the
// control. Chromium starts it with the calling extension's origin as the first argument, Firefox
// with the host manifest's path and the calling extension's id; either talks to it over standard
// input and output until the page's connection closes.
#include <csignal>
#include <iostream>
#include <stdexcept>
#include <string>

#include "bridge_session.h"
#include "build_info.h"
#include "extension_identity.h"
#include "host_channel.h"
#include "native_messaging.h"

namespace {

// Whether the browser started the host for the bridge extension.
bool StartedForTheExtension(int argc, char** argv) {
    if (argc == 2) {
        return std::string(argv[1]) == kvo::bridge::kExtensionOrigin;
    }
    return argc == 3 && std::string(argv[2]) == kvo::bridge::kFirefoxExtensionId;
}

int Serve() {
    // The browser's pipes are set apart before any control loads: a setup program the control
    // starts, or a plug-in that prints, can neither read a request nor corrupt the framing.
    kvo::tool::HostChannel channel;
    kvo::bridge::BridgeSession session(kvo::bridge::AllowedSites::FromRegistry());
    kvo::bridge::FrameReader reader(channel.in());
    kvo::bridge::FrameWriter writer(channel.out());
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
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << kvo::build::VersionLine("kvo-bridge");
        return 0;
    }
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << "usage: kvo-bridge EXTENSION-ORIGIN\n"
                     "       kvo-bridge HOST-MANIFEST EXTENSION-ID\n"
                     "       kvo-bridge --version\n"
                     "Chromium or Firefox starts this host for the kvo bridge extension;\n"
                     "'kvo bridge install' sets it up. See kvo-bridge(1).\n";
        return 0;
    }
    if (!StartedForTheExtension(argc, argv)) {
        std::cerr << "kvo-bridge: only the kvo bridge extension (" << kvo::bridge::kExtensionOrigin
                  << " in Chromium, " << kvo::bridge::kFirefoxExtensionId
                  << " in Firefox) may start this host\n";
        return 1;
    }
    // A browser that goes away closes the pipe: the write fails and the controls are released.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Serve();
    } catch (const std::exception& error) {
        std::cerr << "kvo-bridge: " << error.what() << "\n";
        return 1;
    }
}
