// Reads a small file that an administrator names (the configuration file, the database
// password file): only a regular file, and at most a bound of bytes, so a FIFO, a device or a
// folder given by mistake is refused at once with its name instead of blocking or filling memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kvo::service {

class BoundedFile {
  public:
    // Throws std::invalid_argument naming `what` ("the configuration file") and the file.
    static std::string Read(const std::filesystem::path& file, std::size_t most,
                            std::string_view what);
};

}  // namespace kvo::service
