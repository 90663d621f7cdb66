#include "net/network_file.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "foundation/error.h"
#include "inet/wininet.h"
#include "net/internet_handle.h"
#include "net/transfer_clock.h"

namespace kvo {

namespace {

void CheckStatus(HINTERNET file) {
    DWORD status = 0;
    DWORD length = sizeof status;
    if (!HttpQueryInfoA(file, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                        nullptr) ||
        status < 400) {
        return;
    }
    std::string message = "The server refused the download: HTTP " + std::to_string(status);
    char text[256] = {};
    length = sizeof text;
    if (HttpQueryInfoA(file, HTTP_QUERY_STATUS_TEXT, text, &length, nullptr) && length > 0) {
        message.append(" ").append(text, length);
    }
    throw Error(message + ".");
}

}  // namespace

NetworkFile::NetworkFile() = default;

NetworkFile::NetworkFile(std::string location) : location_(std::move(location)) {}

NetworkFile::~NetworkFile() = default;

void NetworkFile::Read(std::string& bytes, const TransferBounds& bounds, ErrorStatus error_status) {
    bytes.clear();
    TransferClock clock(bounds);
    InternetHandle session(InternetOpenA("KVO", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) {
        throw Error("Can't open Internet connection.");
    }
    clock.Bound(session.get());
    const std::string url = "http://" + location_;
    InternetHandle file(
        InternetOpenUrlA(session.get(), url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0));
    if (!file) {
        clock.CheckTime();
        throw Error("Can't open URL.");
    }
    if (error_status == ErrorStatus::kFails) {
        CheckStatus(file.get());
    }
    for (;;) {
        DWORD wanted = 0;
        if (!InternetQueryDataAvailable(file.get(), &wanted, 0, 0)) {
            clock.CheckFailedRead();
            clock.CheckSize(bytes.size());
            if (bytes.empty()) {
                throw Error("Empty or missing file.");
            }
            break;
        }
        // One byte beyond the bound is asked for, to tell a body of exactly the bound from a
        // larger one.
        wanted = static_cast<DWORD>(
            std::min<std::uint64_t>(wanted, std::uint64_t{bounds.max_bytes} + 1 - bytes.size()));
        const std::size_t held = bytes.size();
        bytes.resize(held + wanted);
        DWORD delivered = 0;
        const bool read = InternetReadFile(file.get(), bytes.data() + held, wanted, &delivered);
        bytes.resize(held + (read ? delivered : 0));
        clock.CheckSize(bytes.size());
        read ? clock.CheckTime() : clock.CheckFailedRead();
        if (!read || delivered == 0) {
            break;
        }
    }
}

}  // namespace kvo
