#include "host_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "base/unique_fd.h"

namespace kvo::tool {

namespace {

// Standard input reads nothing and standard output writes to standard error from now on.
void RedirectStandardStreams() {
    std::fflush(stdout);
    const platform::UniqueFd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const bool moved = null.Valid() && dup2(null.Get(), STDIN_FILENO) >= 0 &&
                       dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
    if (!moved) {
        throw std::runtime_error("cannot set the host's standard input and output apart");
    }
}

}  // namespace

int HostChannel::TakeDescriptor(int fd) {
    // The lower bound of 3 keeps the copy off the standard numbers, two of which are overwritten
    // next.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        throw std::runtime_error("cannot set the host's standard input and output apart");
    }
    return copy;
}

HostChannel::HostChannel()
    : in_(TakeDescriptor(STDIN_FILENO)),
      out_(TakeDescriptor(STDOUT_FILENO)),
      in_buffer_(in_, std::ios::in),
      out_buffer_(out_, std::ios::out),
      input_(&in_buffer_),
      output_(&out_buffer_) {
    RedirectStandardStreams();
}

}  // namespace kvo::tool
