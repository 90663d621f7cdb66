// A whole file's bytes in one read, sized by the file (a character at a time is far slower for
// the megabytes of a setup program). None when the file cannot be opened or read.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace platform {

inline std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::nullopt;
    }
    const std::streamoff size = in.tellg();
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace platform
