// What the watches of the kernel's news (AddressWatch, MountWatch) share: one descriptor that
// tells of changes, opened afresh in a forked child and after it broke, and the lock over it and
// over what the watch keeps. A watch says how to open its descriptor and how to hear its news.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/unique_fd.h"
#include "watches/watch_tools.h"

namespace kvo::detection {

class DescriptorWatch {
  public:
    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

  protected:
    DescriptorWatch() = default;
    virtual ~DescriptorWatch() = default;

    // True when the kernel told of a change, or may have: the descriptor was opened afresh (or
    // could not be), a message was lost, or it broke (it is opened again next time). Called
    // with mutex() held.
    bool Changed();
    // For tests: closes the descriptor, so the next question opens it afresh, and forgets what
    // the watch kept, as a new process would.
    void Reset();

    int descriptor() const { return descriptor_.Get(); }
    std::mutex& mutex() { return mutex_; }

  private:
    // The descriptor to watch; none when none can be had.
    virtual platform::UniqueFd Open() = 0;
    // What waits on the descriptor; reading it takes the news.
    virtual Drained Hear(int descriptor) = 0;
    // Called by Reset with mutex() held.
    virtual void Forget() = 0;

    std::mutex mutex_;
    platform::UniqueFd descriptor_;
    std::uint64_t generation_ = 0;  // the fork generation it was opened in
};

}  // namespace kvo::detection
