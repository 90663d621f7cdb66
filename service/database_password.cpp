/*
 * Picks the password file and passes its first line on through the process environment. An
 * explicit file wins over the systemd credential in FileOr, whose empty result makes UseFile do
 * nothing.
 */
#include "database_password.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bounded_file.h"

namespace kvo::service {

namespace {

constexpr std::size_t kMostPasswordBytes = 4096;

}  // namespace

std::filesystem::path DatabasePassword::FileOr(const std::filesystem::path& file) {
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (!file.empty() || credentials == nullptr || *credentials == '\0') {
        return file;
    }
    std::filesystem::path credential = std::filesystem::path(credentials) / kCredential;
    // With the error code, a failed lookup counts as no credential instead of throwing.
    std::error_code error;
    return std::filesystem::exists(credential, error) ? credential : std::filesystem::path();
}

void DatabasePassword::UseFile(const std::filesystem::path& file) {
    if (file.empty()) {
        return;
    }
    std::string password =
        BoundedFile::Read(file, kMostPasswordBytes, "the database password file");
    // Without a line break, find_first_of gives npos and the whole text stays.
    password = password.substr(0, password.find_first_of("\r\n"));
    if (password.empty()) {
        throw std::invalid_argument("the database password file " + file.string() +
                                    " has no password on its first line");
    }
    setenv("PGPASSWORD", password.c_str(), 1);
}

}  // namespace kvo::service
