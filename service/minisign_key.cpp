/*
 * Loads or creates an Ed25519 key pair and writes the minisign texts made from it. LoadOrCreate()
 * is the way to get a key, and it sets up libsodium before anything else uses it. The public key
 * texts and the signatures are then built as byte records carrying the key id and encoded as
 * base64. Signing changes nothing in the object.
 */
#include "minisign_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/unique_fd.h"

namespace kvo::service {

namespace {

using Bytes = std::vector<unsigned char>;

// Layout of a minisign secret key: algorithms, KDF parameters, then the key id, the secret key
// and a BLAKE2b-256 checksum of sig_alg || key id || secret key. With kdf "\0\0" the key
// material is stored as it is.
constexpr size_t kSecretKeyRecordSize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
// Comes to 54, so the secret key starts at 62, the checksum at 126, and the whole record is 158
// bytes.
constexpr size_t kKeyIdOffset = 2 + 2 + 2 + 32 + 8 + 8;
// LoadOrCreate() skips this line when it reads the file, but a first line must be there.
constexpr const char* kSecretKeyComment = "untrusted comment: kvo-service secret key\n";

// sodium_init() returns 1 when it has already run, so only a negative result is a failure and
// repeated calls are fine.
void InitSodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

std::string Base64(const unsigned char* data, size_t size) {
    // The encoded length includes a terminating NUL, which is trimmed below: 3 bytes need 5 places
    // and give 4 characters.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Decoded data is never longer than its text, so the buffer is large enough. No characters are set
// to be ignored and no end pointer is passed, so anything left over, even a carriage return at the
// end, is an error.
Bytes FromBase64(const std::string& text) {
    Bytes out(text.size());
    size_t size = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("The signing key file is not base64");
    }
    out.resize(size);
    return out;
}

template <size_t N>
void Append(Bytes& out, const std::array<unsigned char, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// O_EXCL makes creation fail if the file has appeared since the caller looked, so another
// process's key isn't overwritten. A short write counts as failure, and fsync must succeed before
// the new key is used.
void WriteNewFile(const std::filesystem::path& file, const std::string& text) {
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        throw std::runtime_error("Can't create the signing key " + file.string());
    }
    const bool written =
        ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd.Get()) == 0;
    if (!written) {
        throw std::runtime_error("Can't write the signing key " + file.string());
    }
}

}  // namespace

MinisignKey MinisignKey::LoadOrCreate(const std::filesystem::path& file) {
    InitSodium();
    MinisignKey key;
    std::array<unsigned char, 32> checksum{};
    if (!std::filesystem::exists(file)) {
        randombytes_buf(key.key_id_.data(), key.key_id_.size());
        crypto_sign_keypair(key.public_key_.data(), key.secret_key_.data());
        // The two zero bytes after "Ed" say that no key derivation is used. The salt and the
        // limits that follow then have no meaning, and the resize fills them with zeros up to the
        // key id.
        Bytes record = {'E', 'd', 0, 0, 'B', '2'};
        record.resize(kKeyIdOffset, 0);
        Append(record, key.key_id_);
        Append(record, key.secret_key_);
        // The checksum covers only the signature algorithm, key id and secret key, so its input is
        // assembled apart from the record.
        Bytes summed = {'E', 'd'};
        Append(summed, key.key_id_);
        Append(summed, key.secret_key_);
        crypto_generichash(checksum.data(), checksum.size(), summed.data(), summed.size(), nullptr,
                           0);
        Append(record, checksum);
        WriteNewFile(file, kSecretKeyComment + Base64(record.data(), record.size()) + "\n");
        sodium_memzero(record.data(), record.size());
        return key;
    }

    std::ifstream in(file);
    std::string comment, line;
    if (!std::getline(in, comment) || !std::getline(in, line)) {
        throw std::runtime_error("Can't read the signing key " + file.string());
    }
    const Bytes record = FromBase64(line);
    // The exact length check is what allows the fixed offsets below, whose last copy ends at byte
    // 126. Nonzero KDF bytes mean a password-protected key, which is refused because there is
    // nobody to ask for the password.
    if (record.size() != kSecretKeyRecordSize || record[0] != 'E' || record[1] != 'd' ||
        record[2] != 0 || record[3] != 0) {
        throw std::runtime_error("The signing key " + file.string() +
                                 " is not an unencrypted Ed25519 minisign key");
    }
    std::memcpy(key.key_id_.data(), &record[kKeyIdOffset], 8);
    std::memcpy(key.secret_key_.data(), &record[kKeyIdOffset + 8], 64);
    // The key file doesn't hold the public key as a field of its own, so it is taken from the
    // secret key.
    crypto_sign_ed25519_sk_to_pk(key.public_key_.data(), key.secret_key_.data());
    struct stat info {};
    // Any permission for group or others triggers the warning, for example mode 0640, where the
    // mask leaves 040. The key is still loaded.
    if (::stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        std::fprintf(stderr, "kvo-service: warning: %s can be read by others\n", file.c_str());
    }
    return key;
}

std::string MinisignKey::KeyIdText() const {
    // minisign prints the key id as a little-endian 64-bit number.
    std::string text;
    char digits[3];
    // Goes from the last byte to the first: bytes 01 02 up to 08 print as 0807060504030201.
    // Testing before the decrement lets the unsigned index stop at zero.
    for (size_t i = key_id_.size(); i-- > 0;) {
        std::snprintf(digits, sizeof digits, "%02X", key_id_[i]);
        text += digits;
    }
    return text;
}

// 2 + 8 + 32 bytes make 42, a multiple of three, so the 56 base64 characters need no padding.
std::string MinisignKey::PublicKeyLine() const {
    Bytes record = {'E', 'd'};
    Append(record, key_id_);
    Append(record, public_key_);
    return Base64(record.data(), record.size());
}

std::string MinisignKey::PublicKeyFile() const {
    return "untrusted comment: minisign public key " + KeyIdText() + "\n" + PublicKeyLine() + "\n";
}

std::string MinisignKey::Sign(std::string_view data, std::string_view file_name,
                              std::int64_t timestamp) const {
    // The maximum size is 64 bytes, the BLAKE2b-512 hash that the "ED" algorithm signs in place of
    // the data.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key_.data());

    std::ostringstream comment;
    // These exact bytes are both signed and printed, so a change of format must reach both.
    // `file_name` must not contain a line break, which would split the comment line.
    comment << "timestamp:" << timestamp << "\tfile:" << file_name << "\thashed";
    const std::string trusted = comment.str();

    // The second signature covers the first one followed by the comment, so neither can be
    // exchanged without the check failing.
    Bytes global_input(signature.begin(), signature.end());
    global_input.insert(global_input.end(), trusted.begin(), trusted.end());
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                         secret_key_.data());

    // The capital D marks a signature over the hash. The key records keep "Ed", and the key id is
    // what matches a signature to its key.
    Bytes record = {'E', 'D'};
    Append(record, key_id_);
    Append(record, signature);
    return "untrusted comment: signature from kvo-service secret key\n" +
           Base64(record.data(), record.size()) + "\ntrusted comment: " + trusted + "\n" +
           Base64(global.data(), global.size()) + "\n";
}

}  // namespace kvo::service
