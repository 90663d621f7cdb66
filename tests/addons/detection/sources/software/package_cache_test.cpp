#include "sources/software/package_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using kvo::detection::FileStamp;
using kvo::detection::PackageCache;

const FileStamp kStamp{8, 4711, 1011787, 1798000000, 123456789, 1798000001, 5};
const std::string kDatabase = "/var/lib/dpkg/status";
// An empty version (a program not installed) is an entry like any other, the last one too.
const std::vector<std::string> kVersions = {"115.9.1", ""};

TEST(PackageCacheTest, AnEntryServesOnlyTheDatabaseVersionItWasMadeFrom) {
    kvo::testing::TempPrefix prefix;
    PackageCache::Store(kDatabase, kStamp, kVersions);
    EXPECT_EQ(PackageCache::Load(kDatabase, kStamp, kVersions.size()), kVersions);

    FileStamp rewritten = kStamp;
    rewritten.changed_ns += 1;
    FileStamp replaced = kStamp;
    replaced.inode += 1;
    struct Case {
        const char* what;
        std::string database;
        FileStamp stamp;
        std::size_t count;
    };
    const Case cases[] = {
        {"the database written in place", kDatabase, rewritten, kVersions.size()},
        {"the database replaced by another file", kDatabase, replaced, kVersions.size()},
        {"another tree's database", "/tmp/root" + kDatabase, kStamp, kVersions.size()},
        {"a plug-in that wants more programs", kDatabase, kStamp, kVersions.size() + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackageCache::Load(c.database, c.stamp, c.count), std::nullopt) << c.what;
    }
}

TEST(PackageCacheTest, AMissingOrDamagedEntryIsNoEntry) {
    kvo::testing::TempPrefix prefix;
    EXPECT_EQ(PackageCache::Load(kDatabase, kStamp, kVersions.size()), std::nullopt);
    PackageCache::Store(kDatabase, kStamp, kVersions);
    // Cut off after the stamp, as a full disk might have left it.
    std::filesystem::resize_file(prefix.path() / "detection.packages", kDatabase.size() + 10);
    EXPECT_EQ(PackageCache::Load(kDatabase, kStamp, kVersions.size()), std::nullopt);
}

}  // namespace
