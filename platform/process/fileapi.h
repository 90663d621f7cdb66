// Files and folders in the Windows shape, the subset the setup programs need. A backslash in a
// path counts as a directory separator. Folders are made mode 0700 and files mode 0700 (owner
// only, runnable, as any file is on Windows), so a setup program is private from its first byte.
#pragma once

#include "base/windef.h"

using LPSECURITY_ATTRIBUTES = void*;
using LPOVERLAPPED = void*;

inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

extern "C" {

// $TMPDIR (when set and absolute) or "/tmp", resolved, with a trailing "/", where no other user
// can rename or replace a folder on the way (each owned by this user or root, and writable by
// others only with the sticky bit); otherwise the prefix's "temp" folder, made 0700 when
// missing, when that is safe. Returns the length copied, or the size needed (including the NUL)
// when len is too small, or 0 on failure (no safe folder).
DWORD GetTempPathA(DWORD len, LPSTR buffer);
// Fails when the path exists already (also as a link), so a made folder is always our own.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryA(LPCSTR path);
// Opens a file for writing (GENERIC_WRITE) with CREATE_ALWAYS (truncating an existing one) or
// CREATE_NEW. Never follows a symbolic link in the last component. INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE template_file);
// Writes all bytes or fails.
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
BOOL DeleteFileA(LPCSTR path);
}
