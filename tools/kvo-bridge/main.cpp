// kvo-bridge: the native messaging host through which the browser extension lets a page call the
// control. Chromium starts it with the calling extension's origin as the first argument, Firefox
// with the host manifest's path and the calling extension's id; either talks to it over standard
// input and output until the page's connection closes. Firefox's extension moves the page's
// calls to a WebSocket on 127.0.0.1 that the host opens for it, as the pipe is slow there.
#include <openssl/crypto.h>
#include <sys/random.h>

#include <array>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "bridge_session.h"
#include "build_info.h"
#include "extension_identity.h"
#include "host_channel.h"
#include "loopback_listener.h"
#include "native_messaging.h"
#include "web_socket_connection.h"

namespace {

// Whether the browser started the host for the bridge extension.
bool StartedForTheExtension(int argc, char** argv) {
    if (argc == 2) {
        return std::string(argv[1]) == kvo::bridge::kExtensionOrigin;
    }
    return argc == 3 && std::string(argv[2]) == kvo::bridge::kFirefoxExtensionId;
}

// How long the extension has to connect to the socket and present the token, and how long one
// connection may take to do so before the next is taken.
constexpr std::chrono::seconds kSocketWait{10};
constexpr std::chrono::seconds kHandshakeWait{2};

std::string Text(const nlohmann::json& answer) {
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The id of a request {"id":N,"op":"socket"}, with which the extension asks to move the
// connection to a WebSocket; nullopt for any other request.
std::optional<std::int64_t> SocketRequest(const std::string& text) {
    const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (request.is_object() && request.value("op", "") == "socket" && request.contains("id") &&
        request["id"].is_number_integer()) {
        return request["id"].get<std::int64_t>();
    }
    return std::nullopt;
}

// 128 random bits as hexadecimal text.
std::string NewToken() {
    std::array<unsigned char, 16> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        throw kvo::bridge::FrameError("no random bytes for the socket's token");
    }
    std::string token;
    for (const unsigned char byte : bytes) {
        constexpr const char* kDigits = "0123456789abcdef";
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xF];
    }
    return token;
}

// The first connection that completes the handshake and sends the token as its first message.
// Any other is dropped; nullptr when none did within kSocketWait.
std::unique_ptr<kvo::bridge::WebSocketConnection> AcceptExtension(
    kvo::bridge::LoopbackListener& listener, const std::string& token) {
    const auto end = std::chrono::steady_clock::now() + kSocketWait;
    for (auto left = kSocketWait; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::seconds>(
             end - std::chrono::steady_clock::now())) {
        const int fd = listener.Accept(left);
        if (fd < 0) {
            break;
        }
        auto connection = std::make_unique<kvo::bridge::WebSocketConnection>(fd);
        try {
            connection->SetReadTimeout(kHandshakeWait);
            connection->Handshake();
            const std::optional<std::string> presented = connection->Next();
            if (presented && presented->size() == token.size() &&
                CRYPTO_memcmp(presented->data(), token.data(), token.size()) == 0) {
                connection->SetReadTimeout(std::chrono::milliseconds(0));
                return connection;
            }
        } catch (const kvo::bridge::FrameError&) {
            // Not the extension: take the next connection.
        }
    }
    return nullptr;
}

// Opens the listener, hands its port and a new token to the extension on the pipe, and takes
// the extension's connection; the listener closes once it has, so no one else can connect.
std::unique_ptr<kvo::bridge::WebSocketConnection> OpenSocket(kvo::bridge::FrameWriter& writer,
                                                             std::int64_t id) {
    kvo::bridge::LoopbackListener listener;
    const std::string token = NewToken();
    writer.Write(Text({{"id", id}, {"port", listener.port()}, {"token", token}}));
    std::unique_ptr<kvo::bridge::WebSocketConnection> socket = AcceptExtension(listener, token);
    if (!socket) {
        throw kvo::bridge::FrameError("the extension did not connect to the host's socket");
    }
    return socket;
}

// Answers the page's requests on the WebSocket until the extension closes it. The pipe carries
// nothing more; the browser ends the host when the page's port goes.
int ServeOverSocket(kvo::bridge::BridgeSession& session, kvo::bridge::FrameWriter& writer,
                    std::int64_t id) {
    const std::unique_ptr<kvo::bridge::WebSocketConnection> socket = OpenSocket(writer, id);
    while (const std::optional<std::string> request = socket->Next()) {
        socket->Write(Text(session.Handle(*request)));
    }
    return 0;
}

int Serve() {
    // The browser's pipes are set apart before any control loads: a setup program the control
    // starts, or a plug-in that prints, can neither read a request nor corrupt the framing.
    kvo::tool::HostChannel channel;
    kvo::bridge::BridgeSession session(kvo::bridge::AllowedSites::FromRegistry());
    kvo::bridge::FrameReader reader(channel.in());
    kvo::bridge::FrameWriter writer(channel.out());
    while (auto request = reader.Next()) {
        if (const std::optional<std::int64_t> socketId = SocketRequest(*request)) {
            return ServeOverSocket(session, writer, *socketId);
        }
        nlohmann::json answer = session.Handle(*request);
        std::int64_t id = answer["id"].is_number_integer() ? answer["id"].get<std::int64_t>() : 0;
        for (const std::string& message : kvo::bridge::FrameAnswer(id, Text(answer))) {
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
