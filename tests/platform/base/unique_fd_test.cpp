/*
 * Checks on real pipe ends who owns a descriptor and when it is closed: an owner closes it when it
 * goes, is reset, is assigned over or is told to close, but leaves it open on release. Moving
 * hands it on and empties the source. The cases keep the bare number beside the owner and ask the
 * system about it afterwards.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace platform {
namespace {

// F_GETFD changes nothing and fails for a closed number. The system reuses numbers, so ask before
// anything else opens a descriptor.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Both ends of a new pipe, each in its owner.
std::array<UniqueFd, 2> Pipe() {
    std::array<int, 2> ends{};
    EXPECT_EQ(pipe2(ends.data(), O_CLOEXEC), 0);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

TEST(UniqueFdTest, ClosesWhatItHoldsWhenItGoes) {
    int fd = -1;
    {
        auto [read_end, write_end] = Pipe();
        fd = read_end.Get();
        ASSERT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFdTest, ReleaseGivesTheDescriptorUpOpen) {
    auto [read_end, write_end] = Pipe();
    const int fd = read_end.Release();
    EXPECT_FALSE(read_end.Valid());
    EXPECT_EQ(read_end.Get(), -1);
    EXPECT_TRUE(IsOpen(fd));
    close(fd);
}

TEST(UniqueFdTest, ResetClosesTheOldOneAndKeepsErrno) {
    auto [read_end, write_end] = Pipe();
    const int old = read_end.Get();
    // A duplicate has a number of its own, so read_end can own it while write_end keeps the
    // original; sharing one number would close it twice.
    const int next = dup(write_end.Get());
    errno = ENOENT;
    read_end.Reset(next);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read_end.Get(), next);
    EXPECT_FALSE(IsOpen(old));
    read_end.Reset(next);  // the same descriptor again stays open
    EXPECT_TRUE(IsOpen(next));
}

TEST(UniqueFdTest, MovingHandsTheDescriptorOverAndClosesTheTargetsOwn) {
    auto [read_end, write_end] = Pipe();
    const int moved = read_end.Get();
    const int replaced = write_end.Get();
    UniqueFd taken(std::move(read_end));
    EXPECT_FALSE(read_end.Valid());  // NOLINT(bugprone-use-after-move): moved-from state
    EXPECT_EQ(taken.Get(), moved);
    write_end = std::move(taken);
    EXPECT_EQ(write_end.Get(), moved);
    EXPECT_FALSE(IsOpen(replaced));
}

TEST(UniqueFdTest, CloseReportsAndOwnsNothingAfterwards) {
    auto [read_end, write_end] = Pipe();
    const int fd = write_end.Get();
    EXPECT_TRUE(write_end.Close());
    EXPECT_FALSE(write_end.Valid());
    EXPECT_FALSE(IsOpen(fd));
    // An owner that holds nothing has nothing to fail at, so it reports success.
    EXPECT_TRUE(UniqueFd().Close());
}

}  // namespace
}  // namespace platform
