// The PostgreSQL password from --database-password-file, else from the systemd credential
// "database-password" (LoadCredential=database-password:FILE in the unit). libpq takes it from
// PGPASSWORD when the URI has none, so a password file keeps it out of the command line, which
// every user of the machine can read.
#pragma once

#include <filesystem>

namespace kvo::service {

class DatabasePassword {
  public:
    // Puts the file's first line in PGPASSWORD; nothing for an empty path. Throws
    // std::invalid_argument for a file that cannot be read or holds no password.
    static void UseFile(const std::filesystem::path& file);
    // `file`, else the credential's file when systemd passed one ($CREDENTIALS_DIRECTORY), else
    // nothing.
    static std::filesystem::path FileOr(const std::filesystem::path& file);

    static constexpr const char* kCredential = "database-password";
};

}  // namespace kvo::service
