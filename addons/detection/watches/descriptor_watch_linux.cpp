#include "watches/descriptor_watch.h"

namespace kvo::detection {

void DescriptorWatch::Reset() {
    std::lock_guard lock(mutex_);
    descriptor_.Reset();
    Forget();
}

bool DescriptorWatch::Changed() {
    if (descriptor_.Valid() && generation_ != ForkGeneration()) {
        descriptor_.Reset();
    }
    if (!descriptor_.Valid()) {
        // Opened before the caller reads, so a change while it reads is heard next time.
        generation_ = ForkGeneration();
        descriptor_ = Open();
        return true;
    }
    const Drained drained = Hear(descriptor_.Get());
    if (drained.broken) {
        descriptor_.Reset();
    }
    return drained.news || drained.broken;
}

}  // namespace kvo::detection
