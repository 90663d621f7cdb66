// The operators' tokens for the fleet view, in the file "operator-tokens" of the data folder:
// one SHA-256 hash (hex) per line, never the token itself. A token is 256 random bits in hex,
// shown once when it is made. The service reads the file again whenever it changes, so a token
// made or revoked while it runs counts at once.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::service {

class OperatorTokens {
  public:
    static constexpr const char* kFileName = "operator-tokens";

    explicit OperatorTokens(std::filesystem::path file) : file_(std::move(file)) {}

    // Makes a token, keeps its hash (the file mode 0600) and returns the token.
    static std::string Create(const std::filesystem::path& file);
    // Removes the token's hash; false when the file held none.
    static bool Revoke(const std::filesystem::path& file, std::string_view token);

    // Whether the token is one of the file's; the hashes are compared in constant time.
    bool Accepts(std::string_view token);

  private:
    static std::string Hash(std::string_view token);
    static std::vector<std::string> ReadHashes(const std::filesystem::path& file);
    static void WriteHashes(const std::filesystem::path& file,
                            const std::vector<std::string>& hashes);
    void Refresh();

    std::filesystem::path file_;
    std::mutex mutex_;
    struct timespec loaded_time_ = {-1, 0};
    off_t loaded_size_ = -1;
    std::vector<std::string> hashes_;
};

}  // namespace kvo::service
