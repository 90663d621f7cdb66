// The webhooks' signing secrets. A secret must be at hand to sign each event, so it cannot be
// kept as a hash as tokens are: the database holds it sealed (XSalsa20-Poly1305, libsodium's
// secretbox) under a key in the data folder's file "webhook-secrets.key" (mode 0600), so a copy
// of the database (a dump, a backup) holds no usable secret. Instances sharing a PostgreSQL
// database deliver with the same key file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvo::service {

class WebhookSecrets {
  public:
    static constexpr const char* kFileName = "webhook-secrets.key";

    // The key of the file, made when missing.
    static WebhookSecrets LoadOrCreate(const std::filesystem::path& file);
    // The key of the file; none when there is no such file.
    static std::optional<WebhookSecrets> Load(const std::filesystem::path& file);

    // A new secret: 256 random bits in hex, shown to the operator once.
    static std::string NewSecret();
    std::string Seal(std::string_view secret) const;
    // Throws std::runtime_error when the text was not sealed with this key.
    std::string Open(std::string_view sealed) const;

  private:
    explicit WebhookSecrets(std::string key) : key_(std::move(key)) {}

    std::string key_;  // crypto_secretbox_KEYBYTES bytes
};

}  // namespace kvo::service
