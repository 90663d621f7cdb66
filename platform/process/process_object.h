// A started process behind the HANDLE that ShellExecuteExA gives: its id, and its exit code once
// its end has been collected (Reap).
#pragma once

#include <sys/types.h>

#include <memory>

#include "base/windef.h"
#include "process/kernel_object.h"

namespace platform::process {

class ProcessObject : public KernelObject {
  public:
    explicit ProcessObject(pid_t id) : pid(id) {}
    // Collects a process that has already ended, so closing its handle leaves no zombie behind.
    ~ProcessObject() override { Reap(false); }
    ProcessObject(const ProcessObject&) = delete;
    ProcessObject& operator=(const ProcessObject&) = delete;

    const pid_t pid;
    bool ended = false;
    // Shared with the jobs the process joins: once its end is collected its id may be reused,
    // so a job must not signal it any more.
    const std::shared_ptr<bool> collected = std::make_shared<bool>(false);
    DWORD exit_code = 0;

    // Collects the process's end when it has come; blocks for it when wait is true.
    bool Reap(bool wait);
};

}  // namespace platform::process
