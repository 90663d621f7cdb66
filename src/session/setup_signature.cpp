/*
 * Parses a minisign key and signature and verifies a program held in memory against them with
 * libsodium. Check runs the steps in order: both texts are parsed, the key identifiers compared,
 * then the program's signature and last the global signature verified. Each step that fails raises
 * through Refuse, so a normal return from Check means that all of them held. The parsers work on
 * views into the caller's texts and copy out what the result keeps.
 */
#include "session/setup_signature.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "foundation/error.h"

namespace kvo {

namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
    std::array<unsigned char, kKeyIdSize> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// A signature file taken apart. The main signature covers the program or its hash, the global one
// covers the main signature followed by the trusted comment.
struct Signature {
    bool prehashed;
    std::array<unsigned char, kKeyIdSize> key_id;
    std::array<unsigned char, crypto_sign_BYTES> signature;
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Splits at newlines and drops one carriage return before each, so files with Windows line ends
// parse alike. The views point into the text, which must outlive them. A final newline adds no
// empty last line.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// Base64 of exactly `size` bytes, or nothing.
std::optional<std::vector<unsigned char>> Decoded(std::string_view text, std::size_t size) {
    std::vector<unsigned char> bytes(size + 1);
    std::size_t length = 0;
    // Without an end pointer the decoder refuses trailing characters that are not base64. A text
    // one byte too long still fits the buffer and is caught by the length check; a longer one
    // fails in the decoder.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

// Being noreturn, it lets the parsers use their optionals and fields after a check without another
// branch.
[[noreturn]] void Refuse(const std::string& why) {
    throw Error(why);
}

// Accepts the base64 key line alone or a whole public key file.
PublicKey ParseKey(std::string_view text) {
    // The last line that is neither blank nor an untrusted comment wins. If there is none, the
    // line stays empty and fails the size check below.
    std::string_view line;
    for (std::string_view candidate : Lines(text)) {
        candidate = Trimmed(candidate);
        if (!candidate.empty() && !candidate.starts_with("untrusted comment:")) {
            line = candidate;
        }
    }
    // The key line holds 2 algorithm letters, 8 bytes of key identifier and 32 of key, 42 bytes in
    // all.
    auto bytes = Decoded(line, 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES);
    if (!bytes || std::memcmp(bytes->data(), "Ed", 2) != 0) {
        Refuse("The setup key is not a minisign public key.");
    }
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, kKeyIdSize);
    std::memcpy(key.key.data(), bytes->data() + 2 + kKeyIdSize, key.key.size());
    return key;
}

Signature ParseSignature(std::string_view text) {
    std::vector<std::string_view> lines = Lines(text);
    // The count is tested first, so the lines indexed here and below exist. Lines after the fourth
    // are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrustedPrefix)) {
        Refuse("The setup program's signature is malformed.");
    }
    // The main part is 2 letters, 8 bytes of key identifier and 64 of signature, 74 in all; the
    // global signature is 64 bytes alone.
    auto main = Decoded(Trimmed(lines[1]), 2 + kKeyIdSize + crypto_sign_BYTES);
    auto global = Decoded(Trimmed(lines[3]), crypto_sign_BYTES);
    if (!main || !global) {
        Refuse("The setup program's signature is malformed.");
    }
    Signature signature;
    if (std::memcmp(main->data(), "ED", 2) == 0) {
        signature.prehashed = true;
    } else if (std::memcmp(main->data(), "Ed", 2) == 0) {
        signature.prehashed = false;
    } else {
        Refuse("The setup program's signature uses an unknown algorithm.");
    }
    std::memcpy(signature.key_id.data(), main->data() + 2, kKeyIdSize);
    std::memcpy(signature.signature.data(), main->data() + 2 + kKeyIdSize, crypto_sign_BYTES);
    // The comment is kept exactly as it stands, without its prefix but untrimmed, because the
    // global signature covers its bytes: a lost trailing blank would make the check fail.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::memcpy(signature.global_signature.data(), global->data(), crypto_sign_BYTES);
    return signature;
}

bool Verifies(const unsigned char* signature, const unsigned char* message, std::size_t size,
              const PublicKey& key) {
    return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

}  // namespace

void SetupSignature::Check(std::string_view public_key, std::string_view program,
                           std::string_view signature_text) {
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) {
        Refuse("The signature library cannot start.");
    }
    PublicKey key = ParseKey(public_key);
    Signature signature = ParseSignature(signature_text);
    // Matching identifiers prove nothing by themselves; they give a clearer message than the
    // failed verification a different key would cause.
    if (signature.key_id != key.id) {
        Refuse("The setup program is signed with another key.");
    }
    std::vector<unsigned char> message(program.begin(), program.end());
    // A prehashed signature covers the 64-byte hash, so the hash takes the program's place and one
    // verification below serves both kinds.
    if (signature.prehashed) {
        std::vector<unsigned char> hash(crypto_generichash_BYTES_MAX);
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        message = std::move(hash);
    }
    if (!Verifies(signature.signature.data(), message.data(), message.size(), key)) {
        Refuse("The setup program does not match its signature.");
    }
    // The order must match what was signed: the 64 raw signature bytes, then the comment. A
    // comment of 20 characters gives 84 bytes. This ties the comment to this very signature.
    std::vector<unsigned char> signed_comment(signature.signature.begin(),
                                              signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (!Verifies(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                  key)) {
        Refuse("The setup program's trusted comment does not match its signature.");
    }
}

}  // namespace kvo
