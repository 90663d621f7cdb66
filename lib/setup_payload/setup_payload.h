// The files a Windows setup program carries: kvo-service appends them to the setup program
// (kvo-setup.exe, built for Windows) and the program reads them back from its own file. After the
// program's own bytes come the entries, each its name's length, the name, the data's length and
// the data (lengths 32-bit little-endian), then a 20-byte trailer: the entries' offset, their
// count, the flags and "KVOSETUP". A program with an Authenticode signature carries them inside
// its certificate table (after zeros that keep the table aligned), so that signature still holds.
// The signature the service makes covers the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

struct PayloadFile {
    std::string_view name;  // a plain file name: letters, digits, ".", "_", "-"
    std::string_view data;
};

class SetupPayload {
  public:
    // The program also records the installation ("AppDir", "LibDir", "run") in the registry.
    static constexpr std::uint32_t kRegisters = 1;
    static constexpr std::size_t kMaxFiles = 16;

    // The program with the files and flags appended.
    static std::string Append(std::string_view program, const std::vector<PayloadFile>& files,
                              std::uint32_t flags);

    // Reads the files back from a whole setup program; the views point into `image`. Raises a
    // std::runtime_error when the trailer or an entry is missing, out of bounds or names a file
    // badly, so a damaged program installs nothing.
    explicit SetupPayload(std::string_view image);

    std::uint32_t flags() const { return flags_; }
    const std::vector<PayloadFile>& files() const { return files_; }

  private:
    std::uint32_t flags_ = 0;
    std::vector<PayloadFile> files_;
};

}  // namespace kvo
