// Turns values that single a person out (hardware and network addresses) into salted hashes:
// BLAKE2b keyed with a per-installation salt, so the service can tell two reports of the same
// machine apart from two machines without ever seeing the address.
#pragma once

#include <string>
#include <string_view>

namespace kvo::detection {

class IdentityHasher {
  public:
    explicit IdentityHasher(std::string_view salt);

    // 32 lower-case hex digits.
    std::string Hash(std::string_view value) const;

  private:
    std::string key_;
};

}  // namespace kvo::detection
