// The few libsodium calls the service's secrets share: starting the library, bytes as hex, and
// a fresh random secret as hex.
#pragma once

#include <cstddef>
#include <string>

namespace kvo::service {

class SodiumText {
  public:
    // Throws std::runtime_error when the library cannot start.
    static void Start();
    static std::string Hex(const unsigned char* bytes, std::size_t size);
    // `bytes` random bytes in hex (twice as many characters).
    static std::string RandomHex(std::size_t bytes);
};

}  // namespace kvo::service
