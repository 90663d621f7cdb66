#include "process/fileapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "base/native_path.h"
#include "base/prefix.h"
#include "process/file_object.h"

namespace {

constexpr mode_t kOwnerOnly = S_IRWXU;

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// True when nobody but this user (and root) can rename or replace anything on the way to the
// folder: every folder from the root down is owned by one of them, and none is writable by
// others unless its sticky bit keeps them to their own entries. `folder` is a resolved path.
bool NobodyElseCanReplace(const std::string& folder) {
    const uid_t self = geteuid();
    for (std::size_t end = folder.size(); end != std::string::npos;
         end = end == 0 ? std::string::npos : folder.rfind('/', end - 1)) {
        const std::string step = end == 0 ? "/" : folder.substr(0, end);
        struct stat info {};
        if (lstat(step.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return false;
        }
        const bool owned = info.st_uid == self || info.st_uid == 0;
        const bool shared = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (!owned || (shared && (info.st_mode & S_ISVTX) == 0)) {
            return false;
        }
    }
    return true;
}

// The resolved folder when it is a safe place for private folders, else empty.
std::string SafeFolder(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string folder = resolved;
    std::free(resolved);
    return NobodyElseCanReplace(folder) ? WithSlash(folder) : std::string();
}

// $TMPDIR or /tmp where another user cannot swap a private folder made in it for one of their
// own; otherwise the prefix's own "temp" folder, as Windows gives each user a temp folder of
// their own. Empty when neither is safe.
std::string TempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string shared = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    if (std::string folder = SafeFolder(shared); !folder.empty()) {
        return folder;
    }
    try {
        const std::string own = platform::EnsurePrefixDir() + "/temp";
        if (mkdir(own.c_str(), kOwnerOnly) != 0 && errno != EEXIST) {
            return {};
        }
        return SafeFolder(own);
    } catch (const std::exception&) {
        return {};
    }
}

int OpenForWriting(const std::string& path, DWORD disposition) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path.c_str(), kFlags | O_EXCL, kOwnerOnly);
    if (fd >= 0) {
        fchmod(fd, kOwnerOnly);  // the umask may have taken bits the owner needs to run it
        return fd;
    }
    if (errno == EEXIST && disposition == CREATE_ALWAYS) {
        return open(path.c_str(), kFlags | O_TRUNC, kOwnerOnly);
    }
    return -1;
}

}  // namespace

extern "C" {

DWORD GetTempPathA(DWORD len, LPSTR buffer) {
    std::string folder = TempFolder();
    if (folder.empty()) {
        return 0;
    }
    if (buffer == nullptr || folder.size() + 1 > len) {
        return static_cast<DWORD>(folder.size() + 1);
    }
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<DWORD>(folder.size());
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES /*attributes*/) {
    if (path == nullptr) {
        return FALSE;
    }
    std::string native = platform::NativePath(path);
    if (mkdir(native.c_str(), kOwnerOnly) != 0) {
        return FALSE;
    }
    chmod(native.c_str(), kOwnerOnly);
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
    return path != nullptr && rmdir(platform::NativePath(path).c_str()) == 0 ? TRUE : FALSE;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD /*share_mode*/,
                   LPSECURITY_ATTRIBUTES /*attributes*/, DWORD disposition, DWORD /*flags*/,
                   HANDLE /*template_file*/) {
    if (path == nullptr || access != GENERIC_WRITE ||
        (disposition != CREATE_ALWAYS && disposition != CREATE_NEW)) {
        return INVALID_HANDLE_VALUE;
    }
    int fd = OpenForWriting(platform::NativePath(path), disposition);
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    return platform::process::Register(new platform::process::FileObject(fd));
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
               LPOVERLAPPED /*overlapped*/) {
    if (written != nullptr) {
        *written = 0;
    }
    auto* object = platform::process::Lookup<platform::process::FileObject>(file);
    if (object == nullptr || (data == nullptr && size != 0)) {
        return FALSE;
    }
    const auto* bytes = static_cast<const char*>(data);
    DWORD done = 0;
    while (done < size) {
        ssize_t put = write(object->fd.Get(), bytes + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return FALSE;
        }
        done += static_cast<DWORD>(put);
        if (written != nullptr) {
            *written = done;
        }
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
    return path != nullptr && unlink(platform::NativePath(path).c_str()) == 0 ? TRUE : FALSE;
}
}
