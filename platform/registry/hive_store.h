// The machine hive on disk: $PREFIX/registry.reg, with registry.lock beside it. Read hands the
// current hive to a function, re-reading the file only when it changed; Write runs a change on
// the latest hive under an exclusive flock and replaces the file atomically (temp file, fsync,
// rename, fsync of the folder), so concurrent writers never lose each other's changes and a crash
// leaves the old or the new hive. A file that does not parse, or anything but a regular file in
// its place (a FIFO, a folder), fails every call with ERROR_BADDB and is never written over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/windef.h"
#include "registry/hive_key.h"

namespace platform::registry {

class HiveStore {
  public:
    using Reading = std::function<LONG(const HiveKey& root)>;
    // Returns the call's result; sets changed when the hive must be saved.
    using Change = std::function<LONG(HiveKey& root, bool& changed)>;

    static HiveStore& Instance();
    static void ResetForTesting();

    static std::string HivePath();

    LONG Read(const Reading& reading);
    LONG Write(const Change& change);

  private:
    // What tells one version of the file from another.
    struct FileIdentity {
        std::string path;
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified_ns = 0;
        long long changed_ns = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    static FileIdentity IdentityOf(const std::string& path, const struct stat& info);
    // True when the file at `path` still has the identity root_ was read with.
    bool Unchanged(const std::string& path) const;
    LONG Refresh(const std::string& path);
    LONG Save(const std::string& path, const std::string& text);
    void Forget();

    std::mutex mutex_;
    bool loaded_ = false;
    FileIdentity identity_;
    LONG state_ = 0;  // ERROR_SUCCESS, or why the file cannot be used
    std::unique_ptr<HiveKey> root_;
};

}  // namespace platform::registry
