/*
 * Serves the WinINet calls on top of the HTTP transfer layer. A session leads either to a one-step
 * URL fetch or to a connection and a request that is then sent. The exchange runs inside the
 * sending call and leaves its body in the request handle, so queries and reads just copy from
 * memory. Settings pass down by copy, from defaults to session, connection, request and transfer.
 * The handle table and the defaults have their own mutexes, but a handle's contents have none, so
 * threads must not use one handle at the same time.
 */
#include "inet/wininet.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inet/connection_pool.h"
#include "inet/http_transfer.h"

namespace {

using platform::inet::HttpOutcome;
using platform::inet::HttpTransfer;
using platform::inet::ProxySetting;
using platform::inet::TransferLimits;

// One per thread, so a failure elsewhere cannot overwrite the code a caller is about to fetch.
// Successful calls leave the old value in place, so it tells something only after a reported
// failure.
thread_local DWORD last_error = ERROR_SUCCESS;

// Read at the start of each session; InternetSetOptionA on a null handle writes them.
std::mutex defaults_mutex;
// Guarded by `defaults_mutex`.
TransferLimits defaults;

// Gives a copy, so the caller works on a consistent set without holding the lock.
TransferLimits Defaults() {
    std::lock_guard lock(defaults_mutex);
    return defaults;
}

// The objects behind HINTERNET. Each copies what it needs from its parent when it is made, so
// the handles may be closed in any order.
struct InternetHandle {
    // Tells `Lookup` which derived type a handle has before it casts; the derived constructors set
    // it to match.
    enum class Kind { kSession, kConnection, kRequest };

    explicit InternetHandle(Kind handle_kind) : kind(handle_kind) {}
    // Virtual because the table destroys connections and requests through a pointer to this base.
    virtual ~InternetHandle() = default;
    // The object's address is its HINTERNET, so a copy would be an object no handle stands for.
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    Kind kind;
    std::string agent;
    ProxySetting proxy;
    // This handle's own copy: changing it later does not reach children that were already made.
    TransferLimits limits;
};

struct ConnectionHandle : InternetHandle {
    ConnectionHandle() : InternetHandle(Kind::kConnection) {}
    std::string host;  // as it goes into a URL
    INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
};

// A request from HttpOpenRequestA, or the answered GET of InternetOpenUrlA.
struct RequestHandle : InternetHandle {
    RequestHandle() : InternetHandle(Kind::kRequest) {}
    // Kept between sends, so one handle can be sent again; the headers and body are filled anew
    // for each send.
    HttpTransfer transfer;
    std::vector<std::string> base_headers;  // the Accept line; each send adds its own
    // Set by the latest exchange alone. While false, queries and reads are refused, so a failed
    // resend also closes off the earlier answer.
    bool answered = false;
    HttpOutcome outcome;
    // Bytes of `outcome.body` already handed out. It never passes the body's size, because reads
    // are cut to what remains.
    std::size_t read_offset = 0;
};

// Only live handles are followed: a closed or foreign HINTERNET is refused.
class HandleTable {
  public:
    HINTERNET Add(std::unique_ptr<InternetHandle> handle) {
        std::lock_guard lock(mutex_);
        // Read before the move below, which leaves `handle` null.
        HINTERNET key = handle.get();
        handles_.emplace(key, std::move(handle));
        return key;
    }
    // The lock covers the search, not the use of the result: the pointer is good until the handle
    // is closed, so a handle must not be closed while another call works on it.
    InternetHandle* Find(HINTERNET key) {
        std::lock_guard lock(mutex_);
        auto found = handles_.find(key);
        return found == handles_.end() ? nullptr : found->second.get();
    }
    bool Remove(HINTERNET key) {
        // Declared before the lock, so it is destroyed after the unlock. Freeing a large body then
        // does not hold up other threads' handle calls.
        std::unique_ptr<InternetHandle> removed;
        std::lock_guard lock(mutex_);
        auto found = handles_.find(key);
        if (found == handles_.end()) {
            return false;
        }
        removed = std::move(found->second);
        handles_.erase(found);
        return true;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<HINTERNET, std::unique_ptr<InternetHandle>> handles_;
};

HandleTable& Handles() {
    // Never deleted, so calls made from static destructors at exit still find a live table.
    static HandleTable* table = new HandleTable;
    return *table;
}

// Sets the code and gives the failure value in one, so an exit can be written as `return
// Fail(...)`.
BOOL Fail(DWORD error) {
    last_error = error;
    return FALSE;
}

// The same for functions whose failure value is a null handle.
HINTERNET FailHandle(DWORD error) {
    last_error = error;
    return nullptr;
}

// The live handle of that kind; sets the last error and gives null otherwise.
template <typename T>
T* Lookup(HINTERNET key, InternetHandle::Kind kind) {
    InternetHandle* handle = Handles().Find(key);
    if (handle == nullptr) {
        last_error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    // This check is what makes the cast below valid. The compiler does not tie `T` to `kind`, so
    // callers must pass a matching pair.
    if (handle->kind != kind) {
        last_error = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
        return nullptr;
    }
    return static_cast<T*>(handle);
}

// Copies rather than points, which lets a parent be closed while its children go on working.
void Inherit(InternetHandle& child, const InternetHandle& parent) {
    child.agent = parent.agent;
    child.proxy = parent.proxy;
    child.limits = parent.limits;
}

// Header text of the caller, split into lines; empty lines are dropped.
std::vector<std::string> HeaderLines(LPCSTR headers, DWORD length) {
    std::vector<std::string> lines;
    if (headers == nullptr) {
        return lines;
    }
    // With an explicit length the text needs no terminator; the special length value means it has
    // one.
    std::string_view rest(
        headers, length == kInternetNullTerminated ? std::strlen(headers) : std::size_t{length});
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Without a newline the last line takes everything left and the loop ends. "A: 1\r\nB:
        // 2\r\n\r\n" gives "A: 1" and "B: 2".
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            lines.emplace_back(line);
        }
    }
    return lines;
}

bool StartsWithHttpScheme(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    return url.size() >= kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// "name", "name:port", "[v6]" or "[v6]:port"; false on a bad port.
bool SplitServer(std::string_view server, std::string& host, INTERNET_PORT& port) {
    std::size_t colon = std::string_view::npos;
    if (server.starts_with('[')) {
        std::size_t close = server.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // Searching from the bracket skips the colons inside the address: in "[::1]:8080" it finds
        // index 5, giving host "[::1]" and port 8080.
        colon = server.find(':', close);
    } else if (server.find(':') == server.rfind(':')) {
        colon = server.find(':');
    }
    host = std::string(server.substr(0, colon));
    // `port` keeps the value the caller put there when the text names none.
    if (colon == std::string_view::npos) {
        return !host.empty();
    }
    std::string_view digits = server.substr(colon + 1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the rest of the text and lie in 1 to 65535, so "h:", "h:80x", "h:0" and
    // "h:70000" are all refused.
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 ||
        value > 65535) {
        return false;
    }
    port = static_cast<INTERNET_PORT>(value);
    return !host.empty();
}

// Runs the exchange; on success the handle serves the body.
bool Answer(RequestHandle& request) {
    // Copied at each send, so an option set on the request handle takes effect if it is set before
    // sending.
    request.transfer.agent = request.agent;
    request.transfer.proxy = request.proxy;
    request.transfer.limits = request.limits;
    request.outcome = platform::inet::Perform(request.transfer);
    // The body belongs to this one send; nothing of it stays with the handle afterwards.
    request.transfer.body = {};
    request.read_offset = 0;
    // Only `open_error` decides whether there is an answer. A `read_error` still counts as
    // answered, and the read calls report it once the bytes that did arrive are used up.
    request.answered = request.outcome.open_error == 0;
    if (!request.answered) {
        last_error = static_cast<DWORD>(request.outcome.open_error);
    }
    return request.answered;
}

// The gate for queries and reads: the handle must be live, a request, and answered. A request not
// yet sent gives the wrong-state error instead of an empty answer.
RequestHandle* AnsweredRequest(HINTERNET key) {
    auto* request = Lookup<RequestHandle>(key, InternetHandle::Kind::kRequest);
    if (request != nullptr && !request->answered) {
        last_error = ERROR_INTERNET_INCORRECT_HANDLE_STATE;
        return nullptr;
    }
    return request;
}

// Cannot wrap below zero, as `read_offset` never exceeds the body's size.
std::size_t Remaining(const RequestHandle& request) {
    return request.outcome.body.size() - request.read_offset;
}

BOOL CopyText(const std::string& text, LPVOID buffer, LPDWORD buffer_length) {
    // The length has two meanings. On failure it is the room needed with the terminator, on
    // success the text's length without it: "200" needs 4 and reports 3. A null buffer is thus a
    // way to ask for the size. `buffer_length` itself must not be null.
    if (*buffer_length < text.size() + 1 || buffer == nullptr) {
        *buffer_length = static_cast<DWORD>(text.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *buffer_length = static_cast<DWORD>(text.size());
    return TRUE;
}

// How an option's value goes into the limits; null for an option this layer does not know.
using LimitSetter = void (*)(TransferLimits&, DWORD);
// The lambdas capture nothing, so they convert to plain function pointers. Values come as a DWORD,
// so a body bound set this way stays below 4 GiB, while `SetMaxResponseBytes` takes 64 bits. A new
// limit option needs just a case here.
LimitSetter LimitOf(DWORD option) {
    switch (option) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
            return [](TransferLimits& limits, DWORD value) { limits.connect_ms = value; };
        case INTERNET_OPTION_SEND_TIMEOUT:
            return [](TransferLimits& limits, DWORD value) { limits.send_ms = value; };
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
            return [](TransferLimits& limits, DWORD value) { limits.receive_ms = value; };
        case KVO_INTERNET_OPTION_TRANSFER_TIMEOUT:
            return [](TransferLimits& limits, DWORD value) { limits.total_ms = value; };
        case KVO_INTERNET_OPTION_MAX_RESPONSE_BYTES:
            return [](TransferLimits& limits, DWORD value) { limits.max_body_bytes = value; };
        default:
            return nullptr;
    }
}

}  // namespace

extern "C" {

// Nothing is contacted yet. The defaults are copied now, so changing them later does not affect
// this session.
HINTERNET InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy, LPCSTR proxy_bypass, DWORD) {
    auto session = std::make_unique<InternetHandle>(InternetHandle::Kind::kSession);
    session->agent = agent == nullptr ? "" : agent;
    session->limits = Defaults();
    // The preconfigured type leaves the proxy setting as constructed. A named proxy must be given,
    // while its bypass list may be null and is then empty.
    switch (access_type) {
        case INTERNET_OPEN_TYPE_PRECONFIG:
            break;
        case INTERNET_OPEN_TYPE_DIRECT:
            session->proxy.kind = ProxySetting::Kind::kDirect;
            break;
        case INTERNET_OPEN_TYPE_PROXY:
            if (proxy == nullptr || *proxy == '\0') {
                return FailHandle(ERROR_INVALID_PARAMETER);
            }
            session->proxy = {ProxySetting::Kind::kNamed, proxy,
                              proxy_bypass == nullptr ? "" : proxy_bypass};
            break;
        default:
            return FailHandle(ERROR_INVALID_PARAMETER);
    }
    return Handles().Add(std::move(session));
}

// Opens, sends and waits for the answer in one call, so the handle it returns can be read at once.
HINTERNET InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers, DWORD headers_length,
                           DWORD, DWORD_PTR) {
    auto* parent = Lookup<InternetHandle>(session, InternetHandle::Kind::kSession);
    if (parent == nullptr) {
        return nullptr;
    }
    if (url == nullptr) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    // Checked after the null test, since the view is built by measuring the string.
    if (!StartsWithHttpScheme(url)) {
        return FailHandle(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    auto request = std::make_unique<RequestHandle>();
    Inherit(*request, *parent);
    request->transfer.url = url;
    request->transfer.headers = HeaderLines(headers, headers_length);
    request->transfer.follow_redirects = true;
    // The handle enters the table only once answered. On failure the request is freed here, and
    // the caller has nothing to close.
    if (!Answer(*request)) {
        return nullptr;
    }
    return Handles().Add(std::move(request));
}

// Just records where requests will go; no connection is made, so an unreachable server shows up at
// the send.
HINTERNET InternetConnectA(HINTERNET session, LPCSTR server, INTERNET_PORT port, LPCSTR, LPCSTR,
                           DWORD service, DWORD, DWORD_PTR) {
    // No authentication is offered, so the user name and password are not used.
    auto* parent = Lookup<InternetHandle>(session, InternetHandle::Kind::kSession);
    if (parent == nullptr) {
        return nullptr;
    }
    auto connection = std::make_unique<ConnectionHandle>();
    Inherit(*connection, *parent);
    // Set before the server text is split, so a port in the text wins: "h:8080" with port 81 gives
    // 8080. Without either, the port stays at the HTTP default.
    if (port != INTERNET_INVALID_PORT_NUMBER) {
        connection->port = port;
    }
    if (service != INTERNET_SERVICE_HTTP || server == nullptr ||
        !SplitServer(server, connection->host, connection->port)) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    return Handles().Add(std::move(connection));
}

HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR object, LPCSTR version,
                           LPCSTR referrer, LPCSTR* accept_types, DWORD, DWORD_PTR) {
    auto* connection = Lookup<ConnectionHandle>(connect, InternetHandle::Kind::kConnection);
    if (connection == nullptr) {
        return nullptr;
    }
    auto request = std::make_unique<RequestHandle>();
    Inherit(*request, *connection);
    const std::string_view given = object == nullptr ? "" : object;
    std::string path;
    // The object may come without its leading slash; a null or empty one asks for "/".
    if (!given.starts_with('/')) {
        path.push_back('/');
    }
    path.append(given);
    std::string authority = connection->host;
    // The default port is left out of the URL, so the server's name stands alone.
    if (connection->port != INTERNET_DEFAULT_HTTP_PORT) {
        authority += ":" + std::to_string(connection->port);
    }
    request->transfer.url = "http://" + authority + path;
    request->transfer.verb = verb == nullptr || *verb == '\0' ? "GET" : verb;
    request->transfer.version = version == nullptr ? "HTTP/1.1" : version;
    request->transfer.referrer = referrer == nullptr ? "" : referrer;
    std::string accept;
    // The array must end with a null pointer. "text/html" and "image/png" become "Accept:
    // text/html, image/png"; a null array adds no line.
    for (LPCSTR* type = accept_types; type != nullptr && *type != nullptr; ++type) {
        if (!accept.empty()) {
            accept += ", ";
        }
        accept += *type;
    }
    if (!accept.empty()) {
        request->base_headers.push_back("Accept: " + accept);
    }
    return Handles().Add(std::move(request));
}

// Can be called again on the same handle: the new answer replaces the old one and reading starts
// from the beginning.
BOOL HttpSendRequestA(HINTERNET key, LPCSTR headers, DWORD headers_length, LPVOID optional,
                      DWORD optional_length) {
    auto* request = Lookup<RequestHandle>(key, InternetHandle::Kind::kRequest);
    if (request == nullptr) {
        return FALSE;
    }
    HttpTransfer& transfer = request->transfer;
    // Starts over from the base lines, so headers of an earlier send are not repeated.
    transfer.headers = request->base_headers;
    for (std::string& line : HeaderLines(headers, headers_length)) {
        transfer.headers.push_back(std::move(line));
    }
    // A verb other than "GET" has a body even when none is given, an empty one. A null `optional`
    // also makes its length irrelevant.
    transfer.has_body = optional != nullptr || transfer.verb != "GET";
    transfer.body = optional == nullptr
                        ? std::string_view()
                        : std::string_view(static_cast<const char*>(optional), optional_length);
    return Answer(*request) ? TRUE : FALSE;
}

BOOL HttpQueryInfoA(HINTERNET key, DWORD info_level, LPVOID buffer, LPDWORD buffer_length,
                    LPDWORD index) {
    RequestHandle* request = AnsweredRequest(key);
    if (request == nullptr) {
        return FALSE;
    }
    if (buffer_length == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // One value exists for each item, at index 0. Success moves the index to 1, so a caller
    // looping over values ends here with "not found".
    if (index != nullptr && *index != 0) {
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    }
    const bool as_number = (info_level & HTTP_QUERY_FLAG_NUMBER) != 0;
    BOOL copied = FALSE;
    // Just the number flag is masked off; any other flag left in the level leads to the default
    // case.
    switch (info_level & ~HTTP_QUERY_FLAG_NUMBER) {
        case HTTP_QUERY_STATUS_CODE:
            if (!as_number) {
                // As text, the code follows the size rules of `CopyText`; as a number it needs
                // room for exactly one DWORD.
                copied =
                    CopyText(std::to_string(request->outcome.status_code), buffer, buffer_length);
            } else if (buffer == nullptr || *buffer_length < sizeof(DWORD)) {
                *buffer_length = sizeof(DWORD);
                return Fail(ERROR_INSUFFICIENT_BUFFER);
            } else {
                std::memcpy(buffer, &request->outcome.status_code, sizeof(DWORD));
                *buffer_length = sizeof(DWORD);
                copied = TRUE;
            }
            break;
        case HTTP_QUERY_STATUS_TEXT:
            // A reason has no numeric form, and an answer may come without one; both count as not
            // found.
            if (request->outcome.status_text.empty() || as_number) {
                return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
            }
            copied = CopyText(request->outcome.status_text, buffer, buffer_length);
            break;
        default:
            return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    }
    if (copied && index != nullptr) {
        *index = 1;
    }
    return copied;
}

// Success with a count of zero means the end of the body. A body of 100000 bytes is reported as
// 65536 and, once those are read, as 34464.
BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD bytes_available, DWORD, DWORD_PTR) {
    // What one question reports, so a caller's scratch buffer stays small.
    constexpr std::size_t kMostPerQuestion = 65536;
    RequestHandle* request = AnsweredRequest(file);
    if (request == nullptr) {
        return FALSE;
    }
    if (bytes_available == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::size_t remaining = Remaining(*request);
    // A body that broke off is served up to the break, and only then does the error appear, so the
    // bytes received are not lost.
    if (remaining == 0 && request->outcome.read_error != 0) {
        return Fail(static_cast<DWORD>(request->outcome.read_error));
    }
    *bytes_available = static_cast<DWORD>(std::min(remaining, kMostPerQuestion));
    return TRUE;
}

// Never blocks, as the body is already in memory. It gives fewer bytes than asked near the end,
// and success with zero at the end.
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read) {
    RequestHandle* request = AnsweredRequest(file);
    if (request == nullptr) {
        return FALSE;
    }
    if (bytes_read == nullptr || (buffer == nullptr && bytes_to_read != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::size_t count = std::min<std::size_t>(bytes_to_read, Remaining(*request));
    *bytes_read = 0;
    // A request for zero bytes succeeds even after a broken transfer; the error is for a caller
    // that wants more than there is.
    if (count == 0 && bytes_to_read != 0 && request->outcome.read_error != 0) {
        return Fail(static_cast<DWORD>(request->outcome.read_error));
    }
    if (count != 0) {
        std::memcpy(buffer, request->outcome.body.data() + request->read_offset, count);
    }
    request->read_offset += count;
    *bytes_read = static_cast<DWORD>(count);
    return TRUE;
}

// Frees this handle alone, not the ones made from it. A second close of the same value fails,
// unless a new handle has since been given that address.
BOOL InternetCloseHandle(HINTERNET handle) {
    return Handles().Remove(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD buffer_length) {
    // The option is checked first, so an unknown one gets its own error whatever the buffer holds.
    if (!LimitOf(option)) {
        return Fail(ERROR_INTERNET_INVALID_OPTION);
    }
    if (buffer == nullptr || buffer_length < sizeof(DWORD)) {
        return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    }
    DWORD value = 0;
    // Copied bytewise, since the caller's buffer need not be aligned for a DWORD.
    std::memcpy(&value, buffer, sizeof value);
    if (value == 0) {
        // A limit of nothing would let a silent server hold the caller for ever.
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto apply = [option, value](TransferLimits& limits) { LimitOf(option)(limits, value); };
    // A null handle means the defaults, which only sessions opened later pick up.
    if (handle == nullptr) {
        std::lock_guard lock(defaults_mutex);
        apply(defaults);
        return TRUE;
    }
    InternetHandle* target = Handles().Find(handle);
    if (target == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Changes this handle alone. Set on a session, a limit reaches the connections and requests
    // made from it afterwards.
    apply(target->limits);
    return TRUE;
}

DWORD GetLastError() {
    return last_error;
}

void SetLastError(DWORD error) {
    last_error = error;
}

}  // extern "C"

namespace platform::inet {

// Like a null-handle option, this reaches sessions opened from now on; existing handles keep their
// bound.
void SetMaxResponseBytes(std::uint64_t bytes) {
    std::lock_guard lock(defaults_mutex);
    defaults.max_body_bytes = bytes;
}

std::uint64_t MaxResponseBytes() {
    return Defaults().max_body_bytes;
}

// Kept in whole milliseconds, the unit the transfer-timeout option also writes.
void SetMaxTransferTime(std::chrono::milliseconds limit) {
    std::lock_guard lock(defaults_mutex);
    defaults.total_ms = static_cast<std::uint64_t>(limit.count());
}

std::chrono::milliseconds MaxTransferTime() {
    return std::chrono::milliseconds(Defaults().total_ms);
}

// Restores the defaults and resets the connection pool. Open handles stay in the table with the
// limits they copied.
void ResetForTesting() {
    std::lock_guard lock(defaults_mutex);
    defaults = TransferLimits();
    ConnectionPool::ResetForTesting();
}

}  // namespace platform::inet
