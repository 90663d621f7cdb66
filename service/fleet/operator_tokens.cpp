/*
 * Keeps a file of token hashes and checks presented tokens against it. Create and Revoke are
 * static and work on the file alone: they read all hashes, change the list and write it back
 * whole. Accepts works on an instance's cached copy, which Refresh reloads when the file's time or
 * size differs from the last load.
 */
#include "operator_tokens.h"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "private_file.h"
#include "sodium_text.h"

namespace kvo::service {

namespace {

constexpr std::size_t kTokenBytes = 32;

}  // namespace

std::string OperatorTokens::Hash(std::string_view token) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return SodiumText::Hex(digest, sizeof digest);
}

std::vector<std::string> OperatorTokens::ReadHashes(const std::filesystem::path& file) {
    std::vector<std::string> hashes;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Lines that are not 64 characters long are skipped, and a later write leaves them out.
        // The fixed length also lets Accepts compare that many bytes of each stored hash without
        // running past its end. A file that cannot be opened gives no hashes, so Create can start
        // from nothing.
        if (line.size() == crypto_hash_sha256_BYTES * 2) {
            hashes.push_back(line);
        }
    }
    return hashes;
}

void OperatorTokens::WriteHashes(const std::filesystem::path& file,
                                 const std::vector<std::string>& hashes) {
    std::string text;
    for (const std::string& hash : hashes) {
        text += hash + '\n';
    }
    PrivateFile::Write(file, text);
}

std::string OperatorTokens::Create(const std::filesystem::path& file) {
    std::string token = SodiumText::RandomHex(kTokenBytes);
    std::vector<std::string> hashes = ReadHashes(file);
    hashes.push_back(Hash(token));
    WriteHashes(file, hashes);
    return token;
}

bool OperatorTokens::Revoke(const std::filesystem::path& file, std::string_view token) {
    SodiumText::Start();
    std::vector<std::string> hashes = ReadHashes(file);
    const std::string hash = Hash(token);
    const auto removed = std::erase(hashes, hash);
    if (removed == 0) {
        return false;
    }
    WriteHashes(file, hashes);
    return true;
}

void OperatorTokens::Refresh() {
    struct stat info {};
    // Without the file no token is accepted. No real file has size -1, so one that comes back is
    // loaded even if its time is unchanged.
    if (stat(file_.c_str(), &info) != 0) {
        hashes_.clear();
        loaded_size_ = -1;
        return;
    }
    if (info.st_mtim.tv_sec == loaded_time_.tv_sec &&
        info.st_mtim.tv_nsec == loaded_time_.tv_nsec && info.st_size == loaded_size_) {
        return;
    }
    hashes_ = ReadHashes(file_);
    loaded_time_ = info.st_mtim;
    loaded_size_ = info.st_size;
}

bool OperatorTokens::Accepts(std::string_view token) {
    SodiumText::Start();
    const std::string hash = Hash(token);
    // The lock covers the comparison as well as Refresh, since another thread's Refresh could
    // replace `hashes_` during the loop.
    const std::lock_guard lock(mutex_);
    Refresh();
    bool accepted = false;
    for (const std::string& stored : hashes_) {
        // Every stored hash is compared, so the time says nothing of which one matched.
        accepted |= sodium_memcmp(stored.data(), hash.data(), hash.size()) == 0;
    }
    return accepted;
}

}  // namespace kvo::service
