#include "watches/descriptor_watch.h"

#include <unistd.h>

namespace kvo::detection {

DescriptorWatch::~DescriptorWatch() {
    Close();
}

void DescriptorWatch::Reset() {
    std::lock_guard lock(mutex_);
    Close();
    Forget();
}

void DescriptorWatch::Close() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
    descriptor_ = -1;
}

bool DescriptorWatch::Changed() {
    if (descriptor_ >= 0 && generation_ != ForkGeneration()) {
        Close();
    }
    if (descriptor_ < 0) {
        // Opened before the caller reads, so a change while it reads is heard next time.
        generation_ = ForkGeneration();
        descriptor_ = Open();
        return true;
    }
    const Drained drained = Hear(descriptor_);
    if (drained.broken) {
        Close();
    }
    return drained.news || drained.broken;
}

}  // namespace kvo::detection
