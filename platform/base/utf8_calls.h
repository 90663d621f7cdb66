// The file, library and registry calls the control makes with its own byte strings, which are
// UTF-8 on both targets. Here on Linux the layer's narrow calls take UTF-8 already, so each is
// the narrow call itself; the Windows build goes through the system's wide calls instead.
#pragma once

#include "dl/libloaderapi.h"
#include "process/fileapi.h"
#include "process/shellapi.h"
#include "registry/winreg.h"
#include "version/winver.h"

inline HMODULE LoadLibraryUtf8(LPCSTR path) {
    return LoadLibraryA(path);
}
inline DWORD GetFileVersionInfoSizeUtf8(LPCSTR path, LPDWORD handle) {
    return GetFileVersionInfoSizeA(path, handle);
}
inline BOOL GetFileVersionInfoUtf8(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
    return GetFileVersionInfoA(path, handle, size, data);
}
inline DWORD GetTempPathUtf8(DWORD size, LPSTR buffer) {
    return GetTempPathA(size, buffer);
}
inline BOOL CreateDirectoryUtf8(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    return CreateDirectoryA(path, security);
}
inline HANDLE CreateFileUtf8(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE source) {
    return CreateFileA(path, access, share, security, disposition, flags, source);
}
inline BOOL DeleteFileUtf8(LPCSTR path) {
    return DeleteFileA(path);
}
inline BOOL RemoveDirectoryUtf8(LPCSTR path) {
    return RemoveDirectoryA(path);
}
inline BOOL ShellExecuteExUtf8(SHELLEXECUTEINFOA* info) {
    return ShellExecuteExA(info);
}
inline LSTATUS RegQueryValueExUtf8(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type,
                                   LPBYTE data, LPDWORD size) {
    return RegQueryValueExA(key, name, reserved, type, data, size);
}
inline LSTATUS RegSetValueExUtf8(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                 const BYTE* data, DWORD size) {
    return RegSetValueExA(key, name, reserved, type, data, size);
}
