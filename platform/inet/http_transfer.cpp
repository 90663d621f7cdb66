#include "inet/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>

#include "base/winerror.h"

namespace platform::inet {

namespace {

using Clock = std::chrono::steady_clock;

// What libcurl would add on its own, and the line that keeps it out when the caller gave none.
constexpr std::string_view kSuppressedDefaults[] = {"Accept", "Expect", "Content-Type"};

void InitializeCurlOnce() {
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialized;
}

bool IsHeader(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool HasHeader(const std::vector<std::string>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const std::string& line) { return IsHeader(line, name); });
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void Add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// State shared with libcurl's callbacks during one perform.
struct Progress {
    const TransferLimits* limits;
    HttpOutcome* outcome;
    bool follow_redirects = false;
    bool head_complete = false;
    // Of the answer whose head is coming in.
    int status = 0;
    bool has_location = false;
    bool body_too_large = false;
    bool stalled = false;
    bool connected = false;
    curl_off_t last_total = -1;
    Clock::time_point last_change = Clock::now();
};

// Room for a body of the announced length, so it arrives without regrowing; a length beyond
// what is likely true earns no more than a modest reservation.
void ReserveBody(Progress& progress, std::string_view value) {
    constexpr std::uint64_t kMostReserved = 16 << 20;
    while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    std::uint64_t length = 0;
    std::from_chars(value.data(), value.data() + value.size(), length);
    progress.outcome->body.reserve(
        std::min({length, progress.limits->max_body_bytes, kMostReserved}));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& progress = *static_cast<Progress*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line (after 100 Continue or a redirect) starts a new answer.
        progress.head_complete = false;
        progress.has_location = false;
        std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
        rest.remove_prefix(std::min<size_t>(1, rest.size()));
        std::size_t blank = rest.find(' ');
        progress.status = 0;
        std::from_chars(rest.data(), rest.data() + std::min(blank, rest.size()), progress.status);
        std::string_view reason = blank == std::string_view::npos ? "" : rest.substr(blank + 1);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) {
            reason.remove_suffix(1);
        }
        progress.outcome->status_text = std::string(reason);
    } else if (IsHeader(line, "Location")) {
        progress.has_location = true;
    } else if (IsHeader(line, "Content-Length")) {
        ReserveBody(progress, line.substr(line.find(':') + 1));
    } else if (line == "\r\n" || line == "\n") {
        // Interim answers and redirects being followed are not the answer the caller reads.
        const bool followed =
            progress.follow_redirects && progress.status / 100 == 3 && progress.has_location;
        progress.head_complete = progress.status >= 200 && !followed;
    }
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& progress = *static_cast<Progress*>(user);
    std::string& body = progress.outcome->body;
    std::size_t room = progress.limits->max_body_bytes - body.size();
    std::size_t bytes = size * count;
    if (bytes > room) {
        body.append(data, room);
        progress.body_too_large = true;
        return 0;
    }
    body.append(data, bytes);
    return bytes;
}

// Watches the silence since the last byte either way once the connection stands: the send limit
// while the request goes out, the receive limit afterwards. libcurl calls this at least about
// once a second, which is the resolution of both limits. (The head's size libcurl bounds itself.)
int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t to_send, curl_off_t sent) {
    auto& progress = *static_cast<Progress*>(user);
    if (!progress.connected) {
        return 0;
    }
    Clock::time_point now = Clock::now();
    curl_off_t total = received + sent;
    if (total != progress.last_total) {
        progress.last_total = total;
        progress.last_change = now;
        return 0;
    }
    DWORD limit = sent < to_send ? progress.limits->send_ms : progress.limits->receive_ms;
    if (now - progress.last_change > std::chrono::milliseconds(limit)) {
        progress.stalled = true;
        return 1;
    }
    return 0;
}

// The connect time-out covers the connection; silence is only counted from then on.
int OnConnected(void* user, char*, char*, int, int) {
    auto& progress = *static_cast<Progress*>(user);
    progress.connected = true;
    progress.last_change = Clock::now();
    return CURL_PREREQFUNC_OK;
}

LONG ErrorFor(CURLcode code, const Progress& progress) {
    if (progress.stalled) {
        return ERROR_INTERNET_TIMEOUT;
    }
    if (progress.body_too_large) {
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_WEIRD_SERVER_REPLY:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_RECV_ERROR:
            return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_WRITE_ERROR:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        default:
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

void SetProxy(CURL* curl, const ProxySetting& proxy) {
    switch (proxy.kind) {
        case ProxySetting::Kind::kPreconfigured:
            break;  // libcurl reads http_proxy, no_proxy and the like itself
        case ProxySetting::Kind::kDirect:
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            break;
        case ProxySetting::Kind::kNamed:
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.name.c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.bypass.c_str());
            break;
    }
}

void SetRequest(CURL* curl, const HttpTransfer& transfer, HeaderList& headers) {
    curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(
        curl, CURLOPT_HTTP_VERSION,
        transfer.version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    if (transfer.verb == "GET" && !transfer.has_body) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                         transfer.body.empty() ? "" : transfer.body.data());
        if (transfer.verb != "POST") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, transfer.verb.c_str());
        }
    }
    if (transfer.follow_redirects) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    }
    if (!transfer.agent.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, transfer.agent.c_str());
    }
    if (!transfer.referrer.empty()) {
        curl_easy_setopt(curl, CURLOPT_REFERER, transfer.referrer.c_str());
    }
    for (const std::string& line : transfer.headers) {
        headers.Add(line);
    }
    for (std::string_view name : kSuppressedDefaults) {
        if (!HasHeader(transfer.headers, name)) {
            headers.Add(std::string(name) + ":");
        }
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
}

void SetLimits(CURL* curl, const TransferLimits& limits, Progress& progress) {
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Large receive chunks: a download takes a fraction of the calls the 16 KiB default needs.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L << 10);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_ms));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_ms));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &progress);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &progress);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &progress);
}

}  // namespace

HttpOutcome Perform(const HttpTransfer& transfer) {
    InitializeCurlOnce();
    HttpOutcome outcome;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        outcome.open_error = ERROR_INTERNET_INTERNAL_ERROR;
        return outcome;
    }
    Progress progress{&transfer.limits, &outcome};
    progress.follow_redirects = transfer.follow_redirects;
    HeaderList headers;
    SetProxy(curl.get(), transfer.proxy);
    SetRequest(curl.get(), transfer, headers);
    SetLimits(curl.get(), transfer.limits, progress);

    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    outcome.status_code = static_cast<DWORD>(status);
    if (code != CURLE_OK) {
        LONG error = ErrorFor(code, progress);
        (progress.head_complete ? outcome.read_error : outcome.open_error) = error;
    }
    if (outcome.open_error != 0) {
        outcome.body.clear();
    }
    return outcome;
}

}  // namespace platform::inet
