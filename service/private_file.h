// A file only its owner may read (mode 0600) in the data folder, for what must stay secret:
// written beside its place and renamed over it, so a reader sees the old text or the new one.
// Written by root (sudo) into the folder of a service that runs as a user of its own (the
// packaged unit's dynamic user), the file is given the folder's owner, who could not read it
// otherwise.
#pragma once

#include <filesystem>
#include <string_view>

namespace kvo::service {

class PrivateFile {
  public:
    // Throws std::runtime_error naming the file when it cannot be written.
    static void Write(const std::filesystem::path& file, std::string_view text);
    // Writes the file only when there is none: false when another process made it first.
    static bool Create(const std::filesystem::path& file, std::string_view text);
};

}  // namespace kvo::service
