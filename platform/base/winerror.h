// Windows result codes: the Win32 error numbers and the HRESULTs the layer and the control use.
#pragma once

#include "base/windef.h"

// The ERROR_ values are plain positive numbers, so SUCCEEDED would take any failure among them for
// success. Compare them with ERROR_SUCCESS, or convert them with HRESULT_FROM_WIN32 first.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_READ_FAULT = 30;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_CHILD_MUST_BE_VOLATILE = 1021;
// The 12000 range still fits in 16 bits, so conversion to an HRESULT loses nothing: 12002 is
// 0x2EE2 and becomes 0x80072EE2.
inline constexpr LONG ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr LONG ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr LONG ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr LONG ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr LONG ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr LONG ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr LONG ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr LONG ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr LONG ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr LONG ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr LONG ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;

// Takes the code unsigned because values from 0x80000000 up don't fit a signed 32-bit literal; the
// cast keeps the bits, which makes every such code negative.
constexpr HRESULT MakeHresult(std::uint32_t value) {
    return static_cast<HRESULT>(value);
}
// Zero and negative values pass unchanged, so ERROR_SUCCESS becomes S_OK and a value that is
// already a failing HRESULT is not wrapped twice. A positive error keeps its low 16 bits under
// 0x8007: 2 becomes 0x80070002.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
    return error <= 0
               ? static_cast<HRESULT>(error)
               : MakeHresult((static_cast<std::uint32_t>(error) & 0x0000FFFFu) | 0x80070000u);
}
// Only the sign decides, so S_FALSE also counts as success; a caller that must tell the two apart
// has to compare with S_OK.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003u);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFFu);
// This and the next three equal what HRESULT_FROM_WIN32 makes of errors 5, 6, 14 and 87, so
// converted errors compare equal to them. ERROR_NOT_ENOUGH_MEMORY (8) becomes 0x80070008 instead,
// which is not E_OUTOFMEMORY.
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005u);
inline constexpr HRESULT E_HANDLE = MakeHresult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057u);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3u);
