// The exit code of a process started by ShellExecuteExA; STILL_ACTIVE while it runs. A process
// killed by a signal reports 128 plus the signal number, as a shell does.
#pragma once

#include "base/windef.h"

inline constexpr DWORD STILL_ACTIVE = 259;

extern "C" BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// Ends the process and every process of its group (ShellExecuteExA starts each program as the
// leader of a group of its own, so what it started goes with it), collects its end, and from
// then on reports exit_code as its exit code. FALSE for a process that had already ended.
extern "C" BOOL TerminateProcess(HANDLE process, UINT exit_code);
