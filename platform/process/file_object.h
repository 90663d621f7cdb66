// An open file behind a HANDLE from CreateFileA: it owns the descriptor and closes it when the
// handle is closed.
#pragma once

#include "base/unique_fd.h"
#include "process/kernel_object.h"

namespace platform::process {

class FileObject : public KernelObject {
  public:
    explicit FileObject(int descriptor) : fd(descriptor) {}

    const UniqueFd fd;
};

}  // namespace platform::process
