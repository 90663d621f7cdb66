// An open file behind a HANDLE from CreateFileA: it owns the descriptor and closes it when the
// handle is closed.
#pragma once

#include "process/kernel_object.h"

namespace platform::process {

class FileObject : public KernelObject {
  public:
    explicit FileObject(int descriptor) : fd(descriptor) {}
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    const int fd;
};

}  // namespace platform::process
