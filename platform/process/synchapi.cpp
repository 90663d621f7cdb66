/*
 * Looks up the process object behind the handle and calls its Reap, in blocking form for INFINITE
 * and otherwise in a polling loop.
 */
#include "process/synchapi.h"

#include <chrono>
#include <thread>

#include "process/process_object.h"

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* process = platform::process::Lookup<platform::process::ProcessObject>(handle);
    if (process == nullptr) {
        return WAIT_FAILED;
    }
    if (milliseconds == INFINITE) {
        return process->Reap(true) ? WAIT_OBJECT_0 : WAIT_FAILED;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!process->Reap(false)) {
        // Tested only after a failed Reap, so a timeout of 0 checks once and never sleeps.
        if (std::chrono::steady_clock::now() >= deadline) {
            return WAIT_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WAIT_OBJECT_0;
}
