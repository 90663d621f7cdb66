/*
 * Keeps a job as a list of process groups and kills them together. Assigning copies the process's
 * id and shares its collected flag, so the job does not need the process handle to stay open.
 */
#include "process/jobapi2.h"

#include <signal.h>

#include "process/job_object.h"
#include "process/process_object.h"

using platform::process::JobObject;
using platform::process::Lookup;
using platform::process::ProcessObject;

extern "C" HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES /*attributes*/, LPCSTR name) {
    if (name != nullptr) {
        return nullptr;
    }
    return platform::process::Register(new JobObject());
}

extern "C" BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
    auto* set = Lookup<JobObject>(job);
    auto* member = Lookup<ProcessObject>(process);
    // Reap(false) notices an end that has already come, so a finished process is refused.
    if (set == nullptr || member == nullptr || member->Reap(false)) {
        return FALSE;
    }
    set->members.push_back({member->pid, member->collected});
    return TRUE;
}

extern "C" BOOL TerminateJobObject(HANDLE job, UINT /*exit_code*/) {
    auto* set = Lookup<JobObject>(job);
    if (set == nullptr) {
        return FALSE;
    }
    // A leader whose end was collected is skipped: its id may belong to another process now.
    for (const JobObject::Member& member : set->members) {
        // A negative id signals the whole group; if that fails, the leader alone is tried.
        if (!*member.collected && kill(-member.group, SIGKILL) != 0) {
            kill(member.group, SIGKILL);
        }
    }
    return TRUE;
}
