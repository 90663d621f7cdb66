// The machine's first network address (see FirstAddress in the network source), asked of the
// kernel again only when it has said that an interface or an address changed. Listing the
// interfaces costs the kernel a full report of each; hearing of changes costs one call that
// finds nothing to read.
#pragma once

#include <functional>
#include <string>

#include "watches/descriptor_watch.h"

namespace kvo::detection {

class AddressWatch : public DescriptorWatch {
  public:
    static AddressWatch& Instance();
    static void ResetForTesting();

    // `look_up`'s answer, from the last time it was asked unless something changed since.
    std::string Address(const std::function<std::string()>& look_up);

  private:
    AddressWatch() = default;

    // An rtnetlink listener for links and addresses.
    platform::UniqueFd Open() override;
    Drained Hear(int descriptor) override;
    void Forget() override;

    std::string address_;
};

}  // namespace kvo::detection
