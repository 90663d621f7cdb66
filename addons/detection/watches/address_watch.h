// The machine's first network address (see FirstAddress in the network source), asked of the
// kernel again only when it has said that an interface or an address changed. Listing the
// interfaces costs the kernel a full report of each; hearing of changes costs one call that
// finds nothing to read.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kvo::detection {

class AddressWatch {
  public:
    static AddressWatch& Instance();
    static void ResetForTesting();

    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // `look_up`'s answer, from the last time it was asked unless something changed since.
    std::string Address(const std::function<std::string()>& look_up);

  private:
    AddressWatch() = default;

    // True when the kernel told of a change, or may have (not listening yet, a message lost).
    bool Changed();
    void Close();

    std::mutex mutex_;
    int socket_ = -1;
    std::uint64_t generation_ = 0;  // the fork generation it was opened in
    std::string address_;
};

}  // namespace kvo::detection
