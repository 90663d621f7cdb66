#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Linux releases the descriptor even when close() is interrupted, so EINTR is a finished close;
// closing again could close a descriptor another thread has just opened under the same number.
bool CloseOnce(int fd) {
    return close(fd) == 0 || errno == EINTR;
}

}  // namespace

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        int saved = errno;
        CloseOnce(fd_);
        errno = saved;
    }
    fd_ = fd;
}

bool UniqueFd::Close() {
    return fd_ < 0 || CloseOnce(Release());
}

}  // namespace platform
