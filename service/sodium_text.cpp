/*
 * Turns bytes into hex through libsodium, and makes random secrets by starting the library,
 * filling a buffer and encoding it.
 */
#include "sodium_text.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace kvo::service {

void SodiumText::Start() {
    // Gives 1 when already started, so repeated calls pass.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not start");
    }
}

std::string SodiumText::Hex(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex also writes a terminating NUL: 2 bytes need 5 characters, and pop_back leaves
    // 4.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

std::string SodiumText::RandomHex(std::size_t bytes) {
    Start();
    std::vector<unsigned char> random(bytes);
    randombytes_buf(random.data(), random.size());
    std::string hex = Hex(random.data(), random.size());
    // Unlike a plain memset, this wipe is not optimised away; the returned hex still holds the
    // secret.
    sodium_memzero(random.data(), random.size());
    return hex;
}

}  // namespace kvo::service
