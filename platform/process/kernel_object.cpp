/*
 * Keeps the addresses of live objects in one set under a mutex, the address itself being the
 * HANDLE. Register adds it, Find checks it, and Unregister removes it and deletes the object.
 */
#include "process/kernel_object.h"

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

}  // namespace

HANDLE Register(KernelObject* object) {
    Handles& handles = TheHandles();
    std::lock_guard lock(handles.mutex);
    handles.live.insert(object);
    return object;
}

KernelObject* Find(HANDLE handle) {
    Handles& handles = TheHandles();
    std::lock_guard lock(handles.mutex);
    auto* object = static_cast<KernelObject*>(handle);
    // Only the address is compared, so an unknown handle is never dereferenced.
    return handles.live.contains(object) ? object : nullptr;
}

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
    // Runs after the lock is released, so a destructor's system call does not hold up other
    // handles.
    delete object;
    return true;
}

}  // namespace platform::process
