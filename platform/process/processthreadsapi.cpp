#include "process/processthreadsapi.h"

#include "process/process_object.h"

extern "C" BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exit_code) {
    auto* process = platform::process::Lookup<platform::process::ProcessObject>(handle);
    if (process == nullptr || exit_code == nullptr) {
        return FALSE;
    }
    *exit_code = process->Reap(false) ? process->exit_code : STILL_ACTIVE;
    return TRUE;
}
