/*
 * Downloads a service's test list over plain HTTP through WinINet and reduces it to sorted ids.
 * KnownTests builds the URL and parses the body that Fetch brings back. A failed download or a
 * body that is not a JSON array gives no value, while an empty array gives an empty vector, so a
 * caller can tell the two apart.
 */
#include "known_tests.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "inet/wininet.h"

namespace kvo::tool {

namespace {

constexpr const char* kListPath = "/demo/tests.json";
constexpr DWORD kMostBytes = 1u << 20;
constexpr DWORD kListTime = 5000;

// Closes a WinINet handle when it goes.
struct Handle {
    HINTERNET value;
    ~Handle() {
        if (value != nullptr) {
            InternetCloseHandle(value);
        }
    }
};

std::optional<std::string> Fetch(const std::string& url) {
    Handle session{InternetOpenA("kvo", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)};
    if (session.value == nullptr) {
        return std::nullopt;
    }
    DWORD time = kListTime;
    InternetSetOptionA(session.value, KVO_INTERNET_OPTION_TRANSFER_TIMEOUT, &time, sizeof time);
    DWORD most = kMostBytes;
    InternetSetOptionA(session.value, KVO_INTERNET_OPTION_MAX_RESPONSE_BYTES, &most, sizeof most);
    // Declared after session and therefore destroyed before it, so the request is closed while its
    // session is still open.
    Handle file{InternetOpenUrlA(session.value, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0)};
    DWORD status = 0;
    DWORD length = sizeof status;
    if (file.value == nullptr ||
        !HttpQueryInfoA(file.value, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                        &length, nullptr) ||
        status != 200) {
        return std::nullopt;
    }
    std::string body;
    char chunk[4096];
    DWORD delivered = 0;
    // A successful read of zero bytes marks the end of the body.
    while (InternetReadFile(file.value, chunk, sizeof chunk, &delivered) && delivered > 0) {
        body.append(chunk, delivered);
    }
    return body;
}

}  // namespace

std::optional<std::vector<std::string>> KnownTests(const std::string& host) {
    std::optional<std::string> body = Fetch("http://" + host + kListPath);
    if (!body) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed text yields a discarded value, which is no array and
    // so takes the same exit as a wrong document.
    const nlohmann::json list = nlohmann::json::parse(*body, nullptr, false);
    if (!list.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> ids;
    for (const nlohmann::json& test : list) {
        // Entries without a string id are skipped, not treated as a failure of the whole list.
        if (test.is_object() && test.contains("id") && test["id"].is_string()) {
            ids.push_back(test["id"].get<std::string>());
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace kvo::tool
