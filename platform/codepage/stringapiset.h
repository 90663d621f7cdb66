// Conversion between UTF-16 and byte strings in the Windows shape. The ANSI code page (CP_ACP) is
// the locale's character set, taken from LC_ALL, LC_CTYPE or LANG (the first one set), UTF-8
// when none is set or the locale is C/POSIX; the thread's (CP_THREAD_ACP) is the character set of
// a locale the thread installed with uselocale, otherwise the ANSI one.
#pragma once

#include "base/windef.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

extern "C" {

// The ANSI code page's number: 65001 for UTF-8, 1252 for CP1252, 28591 for ISO-8859-1, 20127 for
// ASCII and so on; a character set without a Windows number gives CP_ACP itself, which the
// conversions below still understand.
UINT GetACP();

// Both conversions follow the Windows rules: a length of -1 means NUL-terminated, and the result
// then includes the NUL; an output size of 0 asks for the size needed; a return of 0 is a failure
// (zero length, bad arguments, output too small, unknown code page, or with the *_ERR_INVALID_CHARS
// flag an invalid sequence). Bytes that are not valid in the code page become U+FFFD.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR bytes, int byte_count, LPWSTR wide,
                        int wide_count);

// A character the code page cannot hold becomes default_char's first byte ("?" when null), and
// *used_default_char (when given) tells whether that happened. For CP_UTF8 both must be null, and
// an unpaired surrogate becomes U+FFFD.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR bytes,
                        int byte_count, LPCSTR default_char, LPBOOL used_default_char);

}  // extern "C"
