/*
 * Puts text into a temporary file in the target's own folder, then gives it the target's name in
 * one step. WriteBeside finishes content, mode and owner before that step, so the final name
 * doesn't show a half-written file. Write renames over an old file, while Create makes a hard
 * link, which fails when the name is taken.
 */
#include "private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kvo::service {

namespace {

void TakeFolderOwner(const std::filesystem::path& file) {
    struct stat folder {};
    const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
    // Only root may hand a file to another user; in a folder root owns, or one stat can't read,
    // the file keeps its owner.
    if (geteuid() != 0 || stat(parent.c_str(), &folder) != 0 || folder.st_uid == 0) {
        return;
    }
    if (chown(file.c_str(), folder.st_uid, folder.st_gid) != 0) {
        throw std::runtime_error("Can't give " + file.string() +
                                 " the owner of its folder: " + std::strerror(errno));
    }
}

}  // namespace

namespace {

// The text in a private file beside `file`, named after this process, given the folder's owner.
std::filesystem::path WriteBeside(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::path fresh = file.string() + ".new." + std::to_string(getpid());
    {
        // The mask applies at creation, so a new file is closed to others before its first byte.
        // It belongs to the whole process, hence the quick restore.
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
    return fresh;
}

}  // namespace

void PrivateFile::Write(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::rename(WriteBeside(file, text), file);
}

bool PrivateFile::Create(const std::filesystem::path& file, std::string_view text) {
    const std::filesystem::path fresh = WriteBeside(file, text);
    const bool made = link(fresh.c_str(), file.c_str()) == 0;
    // Saved at once, since removing the temporary file may change errno.
    const int error = errno;
    std::filesystem::remove(fresh);
    if (!made && error != EEXIST) {
        throw std::runtime_error("Can't make " + file.string() + ": " + std::strerror(error));
    }
    return made;
}

}  // namespace kvo::service
