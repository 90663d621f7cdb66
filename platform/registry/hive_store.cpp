#include "registry/hive_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/prefix.h"
#include "base/unique_fd.h"
#include "base/winerror.h"
#include "registry/reg_parser.h"
#include "registry/reg_writer.h"

namespace platform::registry {

namespace {

constexpr const char* kHiveName = "/registry.reg";
constexpr const char* kLockName = "/registry.lock";
constexpr const char* kTempSuffix = ".new";

long long Nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

bool ReadAll(int fd, std::string& out) {
    char buffer[16384];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool SyncFolder(const std::string& folder) {
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.Valid() && fsync(dir.Get()) == 0;
}

bool LockExclusive(int fd) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<HiveKey> EmptyHive() {
    return std::make_unique<HiveKey>("HKEY_LOCAL_MACHINE");
}

HiveStore*& Current() {
    static HiveStore* store = new HiveStore();
    return store;
}

}  // namespace

HiveStore& HiveStore::Instance() {
    return *Current();
}

void HiveStore::ResetForTesting() {
    delete Current();
    Current() = new HiveStore();
}

std::string HiveStore::HivePath() {
    return PrefixDir() + kHiveName;
}

HiveStore::FileIdentity HiveStore::IdentityOf(const std::string& path, const struct stat& info) {
    return FileIdentity{.path = path,
                        .exists = true,
                        .device = info.st_dev,
                        .inode = info.st_ino,
                        .size = info.st_size,
                        .modified_ns = Nanoseconds(info.st_mtim),
                        .changed_ns = Nanoseconds(info.st_ctim)};
}

bool HiveStore::Unchanged(const std::string& path) const {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        return IdentityOf(path, info) == identity_;
    }
    return errno == ENOENT && identity_ == FileIdentity{.path = path};
}

void HiveStore::Forget() {
    loaded_ = false;
    root_.reset();
}

// Brings root_ up to the file's current version. A hive whose identity has not changed since it
// was read is not opened again (a process reads the registry dozens of times at start-up, and
// stat never waits, not even on a FIFO). Otherwise, opening first and asking the open file for
// its identity means the text read always belongs to the identity recorded with it. The open
// never waits: a FIFO or a device in the hive's place would otherwise hold every caller until
// someone writes to it; fstat then tells it from a regular file and it counts as damaged.
LONG HiveStore::Refresh(const std::string& path) {
    if (loaded_ && Unchanged(path)) {
        return state_;
    }
    FileIdentity identity{.path = path};
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.Valid() && errno != ENOENT) {
        Forget();
        return ERROR_CANTREAD;
    }
    struct stat info {};
    if (file.Valid()) {
        if (fstat(file.Get(), &info) != 0) {
            Forget();
            return ERROR_CANTREAD;
        }
        identity = IdentityOf(path, info);
    }
    if (loaded_ && identity == identity_) {
        return state_;
    }
    std::unique_ptr<HiveKey> root = EmptyHive();
    LONG state = ERROR_SUCCESS;
    if (file.Valid()) {
        std::string text;
        if (!S_ISREG(info.st_mode)) {
            state = ERROR_BADDB;
        } else if (!ReadAll(file.Get(), text)) {
            Forget();
            return ERROR_CANTREAD;
        } else {
            try {
                RegParser::Apply(RegParser::Parse(text), *root);
            } catch (const RegParseError&) {
                state = ERROR_BADDB;
            } catch (const std::bad_alloc&) {
                Forget();
                return ERROR_OUTOFMEMORY;
            } catch (const std::exception&) {
                state = ERROR_BADDB;
            }
        }
    }
    root_ = state == ERROR_SUCCESS ? std::move(root) : nullptr;
    identity_ = identity;
    state_ = state;
    loaded_ = true;
    return state_;
}

LONG HiveStore::Save(const std::string& path, const std::string& text) {
    std::string temp = path + kTempSuffix;
    UniqueFd file(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    bool written = file.Valid() && WriteAll(file.Get(), text) && fsync(file.Get()) == 0;
    bool closed = file.Valid() && file.Close();
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    return SyncFolder(PrefixDir()) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG HiveStore::Read(const Reading& reading) {
    std::lock_guard lock(mutex_);
    if (LONG state = Refresh(HivePath()); state != ERROR_SUCCESS) {
        return state;
    }
    return reading(*root_);
}

LONG HiveStore::Write(const Change& change) {
    std::lock_guard lock(mutex_);
    std::string folder;
    try {
        folder = EnsurePrefixDir();
    } catch (const std::exception&) {
        return ERROR_CANTWRITE;
    }
    // Closing the lock file when it goes releases its flock.
    UniqueFd lock_file(open((folder + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock_file.Valid() || !LockExclusive(lock_file.Get())) {
        return ERROR_CANTWRITE;
    }
    std::string path = folder + kHiveName;
    if (LONG state = Refresh(path); state != ERROR_SUCCESS) {
        return state;
    }
    bool changed = false;
    LONG result = ERROR_SUCCESS;
    try {
        result = change(*root_, changed);
    } catch (...) {
        Forget();  // the cached hive may hold half the change
        throw;
    }
    if (result != ERROR_SUCCESS || !changed) {
        if (changed) {
            Forget();  // a change that failed half way: read the file again next time
        }
        return result;
    }
    LONG saved = Save(path, RegWriter::Write(*root_, KeyPath()));
    // Our own write is read back like anyone else's only when it failed; otherwise the new
    // file's identity is recorded so the next call need not parse it.
    if (saved != ERROR_SUCCESS) {
        Forget();
        return saved;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        Forget();
        return ERROR_SUCCESS;
    }
    identity_ = IdentityOf(path, info);
    return ERROR_SUCCESS;
}

}  // namespace platform::registry
