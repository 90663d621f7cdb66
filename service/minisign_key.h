// The service's signing key for the setup programs it serves. Signatures are in the minisign
// format with its default algorithm ("ED": Ed25519 over the BLAKE2b-512 hash of the file), so
// the control and the minisign tool verify them with the public key line that PublicKeyLine()
// gives (the registry value "SetupKey"). The secret key is generated on first use and kept in a
// file of mode 0600 in the minisign secret key format (unencrypted, so the service can start
// unattended).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kvo::service {

class MinisignKey {
  public:
    // Reads the key file, or creates it (mode 0600, never overwriting) when it does not exist.
    // Throws std::runtime_error when the file is unreadable or not a key of this format.
    static MinisignKey LoadOrCreate(const std::filesystem::path& file);

    // The base64 line of the public key file, "RW...".
    std::string PublicKeyLine() const;
    // The public key file: untrusted comment line and key line.
    std::string PublicKeyFile() const;
    // The .minisig file for `data`; `file_name` and `timestamp` (seconds since 1970) go into the
    // trusted comment. Ed25519 is deterministic, so the same key, data, name and time give the
    // same bytes on every instance that signs them.
    std::string Sign(std::string_view data, std::string_view file_name,
                     std::int64_t timestamp) const;

  private:
    MinisignKey() = default;
    std::string KeyIdText() const;

    std::array<unsigned char, 8> key_id_{};
    std::array<unsigned char, 32> public_key_{};
    std::array<unsigned char, 64> secret_key_{};
};

}  // namespace kvo::service
