/*
 * Both calls first reap without blocking, so a process that has ended is noticed even when nobody
 * waited for it.
 */
#include "process/processthreadsapi.h"

#include <signal.h>

#include "process/process_object.h"

extern "C" BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exit_code) {
    auto* process = platform::process::Lookup<platform::process::ProcessObject>(handle);
    if (process == nullptr || exit_code == nullptr) {
        return FALSE;
    }
    *exit_code = process->Reap(false) ? process->exit_code : STILL_ACTIVE;
    return TRUE;
}

extern "C" BOOL TerminateProcess(HANDLE handle, UINT exit_code) {
    auto* process = platform::process::Lookup<platform::process::ProcessObject>(handle);
    if (process == nullptr || process->Reap(false)) {
        return FALSE;
    }
    // The group first; a leader that left its group is still ended on its own.
    if (kill(-process->pid, SIGKILL) != 0) {
        kill(process->pid, SIGKILL);
    }
    process->Reap(true);
    // Must follow Reap, which stores 128 + 9 = 137 for the SIGKILL; later Reap calls return early
    // and leave this value alone.
    process->exit_code = exit_code;
    return TRUE;
}
