#include "sources/disk/disk.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;

// nvme0n1 has 1000215216 sectors of 512 bytes; loop0 is no disk and sr0 is an optical drive.
// The free space is statvfs of the folder its partition is mounted on, so it is this machine's.
TEST(DiskSourceTest, ReportsSizeFreeSpaceAndTheOpticalDrive) {
    std::vector<std::string> lines = GatherFrom(GatherDisk, FixtureTree("desktop"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "harddrive.size#0=488386");
    const std::string free_prefix = "harddrive.free#0=";
    ASSERT_EQ(lines[1].substr(0, free_prefix.size()), free_prefix);
    EXPECT_EQ(lines[1].find_first_not_of("0123456789", free_prefix.size()), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], "cdrom.name#0=HL-DT-ST DVDRAM GH24NSD1");
}

TEST(DiskSourceTest, ATreeWithoutBlockDevicesReportsNothing) {
    EXPECT_TRUE(GatherFrom(GatherDisk, FixtureTree("arm64")).empty());
}

}  // namespace
}  // namespace kvo::detection
