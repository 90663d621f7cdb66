// The PostgreSQL password from --database-password-file. libpq takes it from PGPASSWORD when
// the URI has none, so a password file keeps it out of the command line, which every user of
// the machine can read.
#pragma once

#include <filesystem>

namespace kvo::service {

class DatabasePassword {
  public:
    // Puts the file's first line in PGPASSWORD; nothing for an empty path. Throws
    // std::invalid_argument for a file that cannot be read or holds no password.
    static void UseFile(const std::filesystem::path& file);
};

}  // namespace kvo::service
