#include "process/kernel_object.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace platform::process {

namespace {

struct Handles {
    std::mutex mutex;
    std::set<KernelObject*> live;
};

Handles& TheHandles() {
    static auto* handles = new Handles;  // outlives every static destructor that may close one
    return *handles;
}

KernelObject* Find(HANDLE handle) {
    Handles& handles = TheHandles();
    std::lock_guard lock(handles.mutex);
    auto* object = static_cast<KernelObject*>(handle);
    return handles.live.contains(object) ? object : nullptr;
}

}  // namespace

FileObject::~FileObject() {
    close(fd);
}

bool ProcessObject::Reap(bool wait) {
    if (ended) {
        return true;
    }
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != pid) {
        return false;
    }
    ended = true;
    exit_code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                  : static_cast<DWORD>(128 + WTERMSIG(status));
    return true;
}

HANDLE Register(KernelObject* object) {
    Handles& handles = TheHandles();
    std::lock_guard lock(handles.mutex);
    handles.live.insert(object);
    return object;
}

template <typename T>
T* Lookup(HANDLE handle) {
    return dynamic_cast<T*>(Find(handle));
}

template FileObject* Lookup<FileObject>(HANDLE);
template ProcessObject* Lookup<ProcessObject>(HANDLE);

bool Unregister(HANDLE handle) {
    Handles& handles = TheHandles();
    KernelObject* object = nullptr;
    {
        std::lock_guard lock(handles.mutex);
        auto found = handles.live.find(static_cast<KernelObject*>(handle));
        if (found == handles.live.end()) {
            return false;
        }
        object = *found;
        handles.live.erase(found);
    }
    delete object;
    return true;
}

}  // namespace platform::process
