#include "process/fileapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/native_path.h"
#include "process/file_object.h"

namespace {

constexpr mode_t kOwnerOnly = S_IRWXU;

std::string TempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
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
        ssize_t put = write(object->fd, bytes + done, size - done);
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
