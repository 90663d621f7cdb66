// The objects behind the layer's HANDLEs: an open file or a started process. Every handle handed
// out is recorded, so CloseHandle and the wait refuse a handle that is not (or no longer) ours.
#pragma once

#include <sys/types.h>

#include "base/windef.h"

namespace platform::process {

class KernelObject {
  public:
    virtual ~KernelObject() = default;
};

class FileObject : public KernelObject {
  public:
    explicit FileObject(int descriptor) : fd(descriptor) {}
    ~FileObject() override;
    const int fd;
};

class ProcessObject : public KernelObject {
  public:
    explicit ProcessObject(pid_t id) : pid(id) {}
    // Collects a process that has already ended, so closing its handle leaves no zombie behind.
    ~ProcessObject() override { Reap(false); }
    const pid_t pid;
    bool ended = false;
    DWORD exit_code = 0;

    // Collects the process's end when it has come; blocks for it when wait is true.
    bool Reap(bool wait);
};

HANDLE Register(KernelObject* object);
// The object behind a live handle of the given kind, or null.
template <typename T>
T* Lookup(HANDLE handle);
// Forgets the handle and deletes its object; false when it was not live.
bool Unregister(HANDLE handle);

}  // namespace platform::process
