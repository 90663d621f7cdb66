#include "watches/mount_watch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kvo::detection {
namespace {

std::string ReadAll(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class MountWatchTest : public ::testing::Test {
  protected:
    void SetUp() override { MountWatch::ResetForTesting(); }
    void TearDown() override { MountWatch::ResetForTesting(); }
};

// What a detection sees: the table as the last refresh found it.
std::string Refreshed() {
    MountWatch::Instance().Refresh();
    return MountWatch::Instance().Table();
}

TEST_F(MountWatchTest, GivesTheTableAsItStands) {
    EXPECT_EQ(Refreshed(), ReadAll("/proc/self/mounts"));
    const std::uint64_t changes = MountWatch::Instance().Changes();
    EXPECT_EQ(Refreshed(), ReadAll("/proc/self/mounts"));
    EXPECT_EQ(MountWatch::Instance().Changes(), changes);
}

// In a mount namespace of its own (which needs the right to make one), a child mounts and
// unmounts a file system; each shows in the next table.
TEST_F(MountWatchTest, AMountAndAnUnmountShowAtOnce) {
    kvo::testing::TempDir dir;
    const std::string point = std::filesystem::canonical(dir.path()).string();
    ASSERT_EQ(Refreshed().find(point), std::string::npos);
    kvo::testing::ChildProcess child = kvo::testing::ChildProcess::Fork([&point] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::_Exit(2);
        }
        bool absent_before = Refreshed().find(point) == std::string::npos;
        const std::uint64_t changes = MountWatch::Instance().Changes();
        if (mount("kvo-test", point.c_str(), "tmpfs", 0, nullptr) != 0) {
            std::_Exit(3);
        }
        bool present = Refreshed().find(point) != std::string::npos;
        bool counted = MountWatch::Instance().Changes() == changes + 1;
        umount(point.c_str());
        bool absent_after = Refreshed().find(point) == std::string::npos;
        std::_Exit(absent_before && present && counted && absent_after ? 0 : 1);
    });
    int status = child.Wait();
    if (status == 2) {
        GTEST_SKIP() << "no right to make a mount namespace";
    }
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kvo::detection
