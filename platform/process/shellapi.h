// Starting a program in the Windows shell's shape. ShellExecuteExA with the verb "open" (or none)
// runs the file itself with posix_spawn: no shell is involved, the parameters are split at blanks
// into separate arguments, and the file must be executable (a "#!" script included). With
// SEE_MASK_NOCLOSEPROCESS the process handle is returned for WaitForSingleObject and CloseHandle.
// Each program leads a process group of its own (see TerminateProcess).
#pragma once

#include "base/windef.h"

inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_FLAG_DDEWAIT = 0x00000100;
inline constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

inline constexpr INT SW_HIDE = 0;
inline constexpr INT SW_SHOWNORMAL = 1;
inline constexpr INT SW_NORMAL = 1;

// hInstApp values: greater than 32 on success.
inline constexpr LONG_PTR SE_ERR_FNF = 2;
inline constexpr LONG_PTR SE_ERR_ACCESSDENIED = 5;
inline constexpr LONG_PTR SE_ERR_NOASSOC = 31;

struct SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    INT nShow;
    HINSTANCE hInstApp;
    LPVOID lpIDList;
    LPCSTR lpClass;
    void* hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
using LPSHELLEXECUTEINFOA = SHELLEXECUTEINFOA*;

// FALSE when the file cannot be started (hInstApp then holds an SE_ERR_ code).
extern "C" BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info);
