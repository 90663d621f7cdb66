// The file, library and registry calls the control makes with its own byte strings, which are
// UTF-8 on Windows too: each converts its texts and calls the system's wide function, so a path
// or a registry text outside the ANSI code page arrives whole. Same parameters as the narrow call.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Wide text as UTF-8, for texts the system hands over only wide or as UTF-16 bytes.
std::string Utf8FromWideText(std::wstring_view text);

HMODULE LoadLibraryUtf8(LPCSTR path);
DWORD GetFileVersionInfoSizeUtf8(LPCSTR path, LPDWORD handle);
BOOL GetFileVersionInfoUtf8(LPCSTR path, DWORD handle, DWORD size, LPVOID data);
// The length in bytes of the UTF-8 path written to buffer, as GetTempPathA counts it.
DWORD GetTempPathUtf8(DWORD size, LPSTR buffer);
BOOL CreateDirectoryUtf8(LPCSTR path, LPSECURITY_ATTRIBUTES security);
HANDLE CreateFileUtf8(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                      DWORD disposition, DWORD flags, HANDLE source);
BOOL DeleteFileUtf8(LPCSTR path);
BOOL RemoveDirectoryUtf8(LPCSTR path);
// Takes lpVerb, lpFile, lpParameters and lpDirectory as UTF-8.
BOOL ShellExecuteExUtf8(SHELLEXECUTEINFOA* info);
// A text value comes back as UTF-8 bytes, sizes counted in those bytes, its NUL kept when the
// stored text has one; other types come back as stored.
LSTATUS RegQueryValueExUtf8(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size);
// A REG_SZ or REG_EXPAND_SZ value is given as UTF-8 bytes (with its NUL); others as they are.
LSTATUS RegSetValueExUtf8(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                          DWORD size);
