// Closing a handle of the platform layer (a file from CreateFileA, a process from
// ShellExecuteExA).
#pragma once

#include "base/windef.h"

extern "C" BOOL CloseHandle(HANDLE handle);
