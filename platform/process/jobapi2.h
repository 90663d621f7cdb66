// Job objects: processes that are ended together. ShellExecuteExA makes each program the leader
// of a process group of its own, and a job holds the groups of the processes assigned to it, so
// TerminateJobObject ends each with everything it started, as a Windows job does.
#pragma once

#include "base/windef.h"
#include "process/fileapi.h"

extern "C" {

// An unnamed job (a name is refused: nothing else could open it here).
HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES attributes, LPCSTR name);
// FALSE for a handle that is not a job or not a process, or a process that has ended.
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
// Ends every process of the job that has not ended yet, with what it started. Its handle then
// reports the signal's exit code (128 + 9); exit_code is Windows' own to give.
BOOL TerminateJobObject(HANDLE job, UINT exit_code);

}  // extern "C"
