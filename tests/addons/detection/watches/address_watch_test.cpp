#include "watches/address_watch.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include <string>

#include "support/child_process.h"

namespace kvo::detection {
namespace {

class AddressWatchTest : public ::testing::Test {
  protected:
    void SetUp() override { AddressWatch::ResetForTesting(); }
    void TearDown() override { AddressWatch::ResetForTesting(); }

    std::string Ask() {
        return AddressWatch::Instance().Address([this] {
            ++look_ups_;
            return "192.0.2." + std::to_string(look_ups_);
        });
    }

    int look_ups_ = 0;
};

// Without a change in between, the second question is answered from the first look-up.
TEST_F(AddressWatchTest, LooksUpOnceWhileNothingChanges) {
    EXPECT_EQ(Ask(), "192.0.2.1");
    EXPECT_EQ(Ask(), "192.0.2.1");
    EXPECT_EQ(look_ups_, 1);
    AddressWatch::ResetForTesting();
    EXPECT_EQ(Ask(), "192.0.2.2");
}

// A child listens for itself: it looks up afresh rather than read the parent's socket.
TEST_F(AddressWatchTest, AChildLooksUpForItself) {
    ASSERT_EQ(Ask(), "192.0.2.1");
    kvo::testing::ChildProcess child = kvo::testing::ChildProcess::Fork([this] {
        bool fresh = Ask() == "192.0.2.2" && Ask() == "192.0.2.2";
        std::_Exit(fresh ? 0 : 1);
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(Ask(), "192.0.2.1");
}

// In a network namespace of its own (which needs the right to make one), a child brings its
// loopback up: the kernel tells of the change, and the next question looks up again.
TEST_F(AddressWatchTest, AnInterfaceThatChangesIsLookedUpAgain) {
    kvo::testing::ChildProcess child = kvo::testing::ChildProcess::Fork([this] {
        if (unshare(CLONE_NEWNET) != 0) {
            std::_Exit(2);
        }
        Ask();
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        request.ifr_flags = IFF_UP;
        if (fd < 0 || ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
            std::_Exit(3);
        }
        bool again = Ask() == "192.0.2.2";
        std::_Exit(again ? 0 : 1);
    });
    int status = child.Wait();
    if (status == 2) {
        GTEST_SKIP() << "no right to make a network namespace";
    }
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kvo::detection
