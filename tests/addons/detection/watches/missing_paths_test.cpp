#include "watches/missing_paths.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "watches/mount_watch.h"

namespace kvo::detection {
namespace {

namespace fs = std::filesystem;

class MissingPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MissingPaths::ResetForTesting();
        Refresh();
    }
    void TearDown() override { MissingPaths::ResetForTesting(); }

    static MissingPaths& memo() { return MissingPaths::Instance(); }
    // As a detection begins.
    static void Refresh() {
        MountWatch::Instance().Refresh();
        memo().Refresh(MountWatch::Instance().Changes());
    }

    // A path below the temporary folder, none of whose parts below it exist yet.
    std::string Below(const std::string& rest) const {
        return fs::canonical(dir_.path()).string() + "/" + rest;
    }

    kvo::testing::TempDir dir_;
};

// A missing path is kept until its nearest existing folder changes; then the next part of it
// that is still missing is watched in turn.
TEST_F(MissingPathsTest, APathIsForgottenWhenItsFolderChanges) {
    const std::string path = Below("opt/app/application.ini");
    memo().Add(path);
    Refresh();
    ASSERT_TRUE(memo().Has(path));
    kvo::testing::TempDir elsewhere;
    fs::create_directory(elsewhere.path() / "unrelated");
    Refresh();
    EXPECT_TRUE(memo().Has(path));

    fs::create_directory(Below("opt"));
    Refresh();
    EXPECT_FALSE(memo().Has(path));
    memo().Add(path);
    Refresh();
    EXPECT_TRUE(memo().Has(path));
    fs::create_directory(Below("opt/app"));
    Refresh();
    EXPECT_FALSE(memo().Has(path));
    EXPECT_FALSE(memo().Has(Below("never/added")));
}

// Kernel paths wait for a uevent (here a change event asked of the null device, which needs
// root, a writable /sys and the initial user namespace).
TEST_F(MissingPathsTest, KernelPathsAreForgottenAtAnAnnouncement) {
    memo().Add("/sys/kvo/probe");
    Refresh();
    if (!memo().Has("/sys/kvo/probe")) {
        GTEST_SKIP() << "the kernel's announcements cannot be heard here";
    }
    std::ofstream trigger("/sys/devices/virtual/mem/null/uevent");
    if (geteuid() != 0 || !(trigger << "change" << std::flush)) {
        GTEST_SKIP() << "no right to ask the kernel for an announcement";
    }
    Refresh();
    EXPECT_FALSE(memo().Has("/sys/kvo/probe"));
}

// In a mount namespace of its own (which needs the right to make one), a child mounts a file
// system: every kept path may have come with it.
TEST_F(MissingPathsTest, AMountForgetsEveryPath) {
    const std::string point = fs::canonical(dir_.path()).string();
    kvo::testing::ChildProcess child = kvo::testing::ChildProcess::Fork([this, &point] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::_Exit(2);
        }
        Refresh();
        const std::string path = Below("kvo/missing");
        memo().Add(path);
        Refresh();
        bool kept = memo().Has(path);
        if (mount("kvo-test", point.c_str(), "tmpfs", 0, nullptr) != 0) {
            std::_Exit(3);
        }
        Refresh();
        bool forgotten = !memo().Has(path);
        umount(point.c_str());
        std::_Exit(kept && forgotten ? 0 : 1);
    });
    int status = child.Wait();
    if (status == 2) {
        GTEST_SKIP() << "no right to make a mount namespace";
    }
    EXPECT_EQ(status, 0);
}

// A child listens for itself: what the parent kept is not trusted there.
TEST_F(MissingPathsTest, AChildStartsAfresh) {
    const std::string path = Below("missing");
    memo().Add(path);
    ASSERT_TRUE(memo().Has(path));
    kvo::testing::ChildProcess child = kvo::testing::ChildProcess::Fork([&path] {
        Refresh();
        std::_Exit(memo().Has(path) ? 1 : 0);
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(memo().Has(path));
}

}  // namespace
}  // namespace kvo::detection
