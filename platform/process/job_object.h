// A job behind the HANDLE CreateJobObjectA gives: the process groups assigned to it, each with
// its leader's "collected" flag.
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "process/kernel_object.h"

namespace platform::process {

class JobObject : public KernelObject {
  public:
    struct Member {
        pid_t group;
        std::shared_ptr<bool> collected;
    };
    std::vector<Member> members;
};

}  // namespace platform::process
