#include "webhook_secrets.h"

#include <sodium.h>

#include <fstream>
#include <stdexcept>

#include "private_file.h"
#include "sodium_text.h"

namespace kvo::service {

namespace {

constexpr std::size_t kSecretBytes = 32;

std::string Unhex(std::string_view hex) {
    std::string bytes(hex.size() / 2, '\0');
    std::size_t length = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(),
                       hex.size(), nullptr, &length, nullptr) != 0 ||
        length * 2 != hex.size()) {
        throw std::runtime_error("not hexadecimal");
    }
    bytes.resize(length);
    return bytes;
}

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::optional<WebhookSecrets> WebhookSecrets::Load(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return std::nullopt;
    }
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("Can't read the webhook key " + file.string());
    }
    std::string line;
    std::getline(in, line);
    try {
        std::string key = Unhex(line);
        if (key.size() == crypto_secretbox_KEYBYTES) {
            return WebhookSecrets(std::move(key));
        }
    } catch (const std::runtime_error&) {
    }
    throw std::runtime_error(file.string() + " holds no webhook key");
}

WebhookSecrets WebhookSecrets::LoadOrCreate(const std::filesystem::path& file) {
    if (std::optional<WebhookSecrets> secrets = Load(file)) {
        return std::move(*secrets);
    }
    // A process starting at the same time may make it first; then its key is the one.
    PrivateFile::Create(file, SodiumText::RandomHex(crypto_secretbox_KEYBYTES) + "\n");
    return *Load(file);
}

std::string WebhookSecrets::NewSecret() {
    return SodiumText::RandomHex(kSecretBytes);
}

std::string WebhookSecrets::Seal(std::string_view secret) const {
    SodiumText::Start();
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(),
                       '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), out,
                          Bytes(key_));
    return SodiumText::Hex(out, sealed.size());
}

std::string WebhookSecrets::Open(std::string_view sealed) const {
    SodiumText::Start();
    const std::string bytes = Unhex(sealed);
    if (bytes.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        throw std::runtime_error("the webhook's sealed secret is cut short");
    }
    std::string secret(bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES,
                       '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()),
                                   Bytes(bytes) + crypto_secretbox_NONCEBYTES,
                                   bytes.size() - crypto_secretbox_NONCEBYTES, Bytes(bytes),
                                   Bytes(key_)) != 0) {
        throw std::runtime_error(
            "the webhook's secret was sealed with another key than this data folder's " +
            std::string(kFileName));
    }
    return secret;
}

}  // namespace kvo::service
