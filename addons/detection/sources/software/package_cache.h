// The versions the package database names for the wanted programs, kept between processes in
// "detection.packages" in the platform's state folder (beside the salt) with the path and stamp
// of the database they came from, so a process that detects once need not read a database of a
// megabyte or more while it has not changed. A missing, unreadable or damaged entry, or one made
// from another database or another version of it, is no entry.
//     if (auto versions = PackageCache::Load(path, stamp, count)) { ... }
//     else { ...scan...; PackageCache::Store(path, stamp, versions); }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reading/file_reader.h"

namespace kvo::detection {

class PackageCache {
  public:
    static std::optional<std::vector<std::string>> Load(const std::string& database,
                                                        const FileStamp& stamp, std::size_t count);
    // Written to a file of its own and renamed into place, so a reader sees a whole entry or
    // the one before; an entry that cannot be written is left out.
    static void Store(const std::string& database, const FileStamp& stamp,
                      const std::vector<std::string>& versions);
};

}  // namespace kvo::detection
