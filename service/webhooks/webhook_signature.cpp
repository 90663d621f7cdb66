#include "webhook_signature.h"

#include <sodium.h>

#include "sodium_text.h"

namespace kvo::service {

std::string WebhookSignature::Of(std::string_view secret, std::string_view body) {
    SodiumText::Start();
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()),
                                secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(body.data()),
                                  body.size());
    unsigned char digest[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, digest);
    return "sha256=" + SodiumText::Hex(digest, sizeof digest);
}

}  // namespace kvo::service
