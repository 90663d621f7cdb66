#include "missing_kernel_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/child_process.h"

namespace kvo::detection {
namespace {

class MissingKernelPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MissingKernelPaths::ResetForTesting();
        memo().Refresh();
        memo().Add("/sys/kvo/probe");
        if (!memo().Has("/sys/kvo/probe")) {
            GTEST_SKIP() << "the kernel's announcements cannot be heard here";
        }
    }
    void TearDown() override { MissingKernelPaths::ResetForTesting(); }

    static MissingKernelPaths& memo() { return MissingKernelPaths::Instance(); }
};

TEST_F(MissingKernelPathsTest, KeepsOnlyPathsOfTheKernelsTrees) {
    memo().Add("/proc/asound/cards");
    memo().Add("/usr/lib/firefox/application.ini");
    memo().Refresh();
    EXPECT_TRUE(memo().Has("/proc/asound/cards"));
    EXPECT_FALSE(memo().Has("/usr/lib/firefox/application.ini"));
    EXPECT_FALSE(memo().Has("/sys/never/added"));
}

// An announcement (here a change event asked of the null device, which needs root and a
// writable /sys) makes every kept path be looked for again.
TEST_F(MissingKernelPathsTest, AnAnnouncementForgetsThem) {
    std::ofstream trigger("/sys/devices/virtual/mem/null/uevent");
    if (geteuid() != 0 || !(trigger << "change" << std::flush)) {
        GTEST_SKIP() << "no right to ask the kernel for an announcement";
    }
    memo().Refresh();
    EXPECT_FALSE(memo().Has("/sys/kvo/probe"));
}

// A child listens for itself: what the parent kept is not trusted there.
TEST_F(MissingKernelPathsTest, AChildStartsAfresh) {
    kvo::testing::ChildProcess child = kvo::testing::ChildProcess::Fork([] {
        memo().Refresh();
        std::_Exit(memo().Has("/sys/kvo/probe") ? 1 : 0);
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(memo().Has("/sys/kvo/probe"));
}

}  // namespace
}  // namespace kvo::detection
