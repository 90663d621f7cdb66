// The exit code of a process started by ShellExecuteExA; STILL_ACTIVE while it runs. A process
// killed by a signal reports 128 plus the signal number, as a shell does.
#pragma once

#include "base/windef.h"

inline constexpr DWORD STILL_ACTIVE = 259;

extern "C" BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
