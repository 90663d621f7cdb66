// HTTP in the Windows shape, on Boost.Asio: open a session, fetch a URL, or connect, open a
// request, send it and read the answer. Each request makes one transfer over a fresh connection;
// the body is held by the request handle and served by InternetReadFile. Failures set GetLastError.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/windef.h"
#include "base/winerror.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;

inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;

inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr DWORD INTERNET_FLAG_NO_AUTH = 0x00040000;

inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
// Or'ed into the info level: the answer is a DWORD instead of text.
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Option values are DWORD milliseconds. With a null handle they set the process-wide defaults
// that later sessions start from; on a session handle, that session's limits.
inline constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
inline constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
// This layer's own options, numbered beyond WinINet's: where a call runs the whole exchange
// before it returns, the caller bounds the exchange with them instead of between its reads.
// The whole exchange's time in milliseconds, and the most bytes of one response body (a longer
// body is cut there and its read fails as over a broken connection).
inline constexpr DWORD KVO_INTERNET_OPTION_TRANSFER_TIMEOUT = 0x10001;
inline constexpr DWORD KVO_INTERNET_OPTION_MAX_RESPONSE_BYTES = 0x10002;

// The Windows header of this service defines the codes the base header does not hold.
inline constexpr LONG ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr LONG ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
inline constexpr LONG ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;

// Lengths of header texts may be given as this to mean "up to the terminating null".
inline constexpr DWORD kInternetNullTerminated = 0xFFFFFFFF;

extern "C" {

HINTERNET InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy, LPCSTR proxy_bypass,
                        DWORD flags);
// Performs a GET of an http:// URL. The HTTP status is not examined: an error page is the file.
HINTERNET InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers, DWORD headers_length,
                           DWORD flags, DWORD_PTR context);
// Server text may carry ":port", which takes the place of `port`.
HINTERNET InternetConnectA(HINTERNET session, LPCSTR server, INTERNET_PORT port, LPCSTR user,
                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
// `accept_types` is a null-terminated list; each entry becomes an Accept header.
HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR object, LPCSTR version,
                           LPCSTR referrer, LPCSTR* accept_types, DWORD flags, DWORD_PTR context);
// Headers are CR LF separated lines sent once each; `optional` is the body, sent byte for byte.
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headers_length, LPVOID optional,
                      DWORD optional_length);
BOOL HttpQueryInfoA(HINTERNET request, DWORD info_level, LPVOID buffer, LPDWORD buffer_length,
                    LPDWORD index);
BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD bytes_available, DWORD flags,
                                DWORD_PTR context);
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read);
BOOL InternetCloseHandle(HINTERNET handle);
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD buffer_length);

// The calling thread's last error code of this service.
DWORD GetLastError();
void SetLastError(DWORD error);
}

namespace platform::inet {

// The most bytes one response body may bring; a larger one is cut there and its read fails as
// over a broken connection. Default 256 MiB.
void SetMaxResponseBytes(std::uint64_t bytes);
std::uint64_t MaxResponseBytes();

// The longest one exchange may take from start to end, however steadily bytes arrive; beyond it
// the exchange fails as timed out. Default 10 minutes.
void SetMaxTransferTime(std::chrono::milliseconds limit);
std::chrono::milliseconds MaxTransferTime();

// Tests only: restores the process-wide time limits and bounds to their defaults, and closes the
// calling thread's kept connections.
void ResetForTesting();

}  // namespace platform::inet
