#include "sources/identity_hasher.h"

#include <sodium.h>

#include <array>

namespace kvo::detection {

IdentityHasher::IdentityHasher(std::string_view salt) : key_(crypto_generichash_KEYBYTES, '\0') {
    // The salt may have any length; its own hash is a key of the size BLAKE2b wants.
    crypto_generichash(reinterpret_cast<unsigned char*>(key_.data()), key_.size(),
                       reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), nullptr,
                       0);
}

std::string IdentityHasher::Hash(std::string_view value) const {
    std::array<unsigned char, 16> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(value.data()), value.size(),
                       reinterpret_cast<const unsigned char*>(key_.data()), key_.size());
    std::array<char, digest.size() * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data(), digest.size() * 2);
}

}  // namespace kvo::detection
