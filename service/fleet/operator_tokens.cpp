#include "operator_tokens.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kvo::service {

namespace {

constexpr std::size_t kTokenBytes = 32;

std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

void InitSodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not start");
    }
}

// Written by root (sudo) into the data folder of a service that runs as a user of its own (the
// packaged unit's dynamic user), the file is given the folder's owner, who could not read it
// otherwise.
void TakeFolderOwner(const std::filesystem::path& file) {
    struct stat folder {};
    const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
    if (geteuid() != 0 || stat(parent.c_str(), &folder) != 0 || folder.st_uid == 0) {
        return;
    }
    if (chown(file.c_str(), folder.st_uid, folder.st_gid) != 0) {
        throw std::runtime_error("Can't give " + file.string() +
                                 " the owner of its folder: " + std::strerror(errno));
    }
}

}  // namespace

std::string OperatorTokens::Hash(std::string_view token) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return Hex(digest, sizeof digest);
}

std::vector<std::string> OperatorTokens::ReadHashes(const std::filesystem::path& file) {
    std::vector<std::string> hashes;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.size() == crypto_hash_sha256_BYTES * 2) {
            hashes.push_back(line);
        }
    }
    return hashes;
}

// Written beside the file and renamed over it, so a reader sees the old list or the new one.
void OperatorTokens::WriteHashes(const std::filesystem::path& file,
                                 const std::vector<std::string>& hashes) {
    const std::filesystem::path fresh = file.string() + ".new";
    {
        const mode_t old_mask = umask(077);
        std::ofstream out(fresh, std::ios::trunc);
        umask(old_mask);
        for (const std::string& hash : hashes) {
            out << hash << '\n';
        }
        out.flush();
        if (!out) {
            throw std::runtime_error("Can't write " + fresh.string());
        }
    }
    std::filesystem::permissions(
        fresh, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TakeFolderOwner(fresh);
    std::filesystem::rename(fresh, file);
}

std::string OperatorTokens::Create(const std::filesystem::path& file) {
    InitSodium();
    unsigned char bytes[kTokenBytes];
    randombytes_buf(bytes, sizeof bytes);
    std::string token = Hex(bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    std::vector<std::string> hashes = ReadHashes(file);
    hashes.push_back(Hash(token));
    WriteHashes(file, hashes);
    return token;
}

bool OperatorTokens::Revoke(const std::filesystem::path& file, std::string_view token) {
    InitSodium();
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
    InitSodium();
    const std::string hash = Hash(token);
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
