// The objects behind the layer's HANDLEs (an open file, a started process) and the table of live
// handles. Every handle handed out is recorded, so CloseHandle and the wait refuse a handle that
// is not (or no longer) ours:
//     HANDLE file = Register(new FileObject(fd));  FileObject* open = Lookup<FileObject>(file);
#pragma once

#include "base/windef.h"

namespace platform::process {

class KernelObject {
  public:
    virtual ~KernelObject() = default;
};

HANDLE Register(KernelObject* object);
// The object behind a live handle, or null.
KernelObject* Find(HANDLE handle);
// The object behind a live handle of the given kind, or null.
template <typename T>
T* Lookup(HANDLE handle) {
    return dynamic_cast<T*>(Find(handle));
}
// Forgets the handle and deletes its object; false when it was not live.
bool Unregister(HANDLE handle);

}  // namespace platform::process
