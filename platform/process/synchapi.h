// Waiting for a process handle to become signalled, that is for the process to end.
#pragma once

#include "base/windef.h"

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Timeouts other than INFINITE and 0 are honoured to the millisecond by polling.
extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
