/*
 * Collects a child's end once and keeps the result for later calls.
 */
#include "process/process_object.h"

#include <sys/wait.h>

#include <cerrno>

namespace platform::process {

bool ProcessObject::Reap(bool wait) {
    if (ended) {
        return true;
    }
    int status = 0;
    pid_t got;
    do {
        // With WNOHANG a running child gives 0, which is not pid, so Reap returns false.
        got = waitpid(pid, &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != pid) {
        return false;
    }
    ended = true;
    *collected = true;
    exit_code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                  : static_cast<DWORD>(128 + WTERMSIG(status));
    return true;
}

}  // namespace platform::process
