#include "private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kvo::service {

namespace {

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

void PrivateFile::Write(const std::filesystem::path& file, std::string_view text) {
    const std::filesystem::path fresh = file.string() + ".new";
    {
        const mode_t old_mask = umask(077);
        std::ofstream out(fresh, std::ios::trunc);
        umask(old_mask);
        out << text;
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

}  // namespace kvo::service
