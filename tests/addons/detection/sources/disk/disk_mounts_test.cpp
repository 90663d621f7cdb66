/*
 * Checks how DiskMounts maps a whole disk to the mount points of the file systems on it. Each test
 * fakes a sys/block tree and a proc/self/mounts table in a temporary directory, then asks for a
 * disk by its kernel name. Answers depend on joining the two: a mounted device is followed down
 * through mapped or RAID layers and partitions to the disks underneath.
 */
#include "sources/disk/disk_mounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace kvo::detection {
namespace {

namespace fs = std::filesystem;

class DiskMountsTest : public ::testing::Test {
  protected:
    void Write(const std::string& path, const std::string& text) {
        fs::create_directories((dir_.path() / path).parent_path());
        std::ofstream(dir_.path() / path) << text;
    }
    void Partition(const std::string& disk, const std::string& part) {
        Write("sys/block/" + disk + "/" + part + "/partition", "1\n");
    }
    // Stacks device dm on lower. The mount table uses the name under /dev/mapper, while slaves
    // uses kernel names, so both are needed to follow a layer.
    void Mapped(const std::string& dm, const std::string& name, const std::string& lower) {
        Write("sys/block/" + dm + "/dm/name", name + "\n");
        fs::create_directories(dir_.path() / "sys/block" / dm / "slaves" / lower);
    }

    kvo::testing::TempDir dir_;
    FileReader files_{dir_.path().string()};
};

TEST_F(DiskMountsTest, FindsFileSystemsThroughPartitionsAndMappedLayers) {
    Partition("nvme0n1", "nvme0n1p1");
    Partition("nvme0n1", "nvme0n1p2");
    Partition("nvme0n1", "nvme0n1p3");
    Partition("sda", "sda1");
    Partition("sdb", "sdb1");
    Mapped("dm-0", "cryptdata", "nvme0n1p3");  // dm-crypt on a partition
    Mapped("dm-1", "vg-home", "dm-0");         // LVM on top of it
    Write("sys/block/md0/slaves/sda1/x", "");  // RAID 1 over two disks
    fs::create_directories(dir_.path() / "sys/block/md0/slaves/sdb1");
    // Without a partition file this folder must not count as one, so the /dev/queue mount below
    // may not appear under nvme0n1.
    fs::create_directories(dir_.path() / "sys/block/nvme0n1/queue");  // not a partition
    Write("proc/self/mounts",
          "/dev/nvme0n1p2 / ext4 rw 0 0\n"
          "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
          "/dev/mapper/vg-home /home ext4 rw 0 0\n"
          "/dev/nvme0n1p2 /srv/bind ext4 rw 0 0\n"       // the root again, bound elsewhere
          "/dev/md0 /mnt/raid\\040disk ext4 rw 0 0\n"    // escaped blank
          "/dev/mapper/unknown /mnt/gone ext4 rw 0 0\n"  // no such mapped device
          "/dev/queue /mnt/odd ext4 rw 0 0\n"
          "proc /proc proc rw 0 0\n"
          "/dev/sdc /mnt/whole ext4 rw 0 0\n");  // a file system on the whole disk

    DiskMounts mounts(files_);
    struct Case {
        const char* disk;
        std::vector<std::string> points;
    };
    // /home is reached as vg-home, dm-1, dm-0, nvme0n1p3, nvme0n1. The RAID mount belongs to both
    // its disks, the second mount of nvme0n1p2 is left out, and sdd, which appears nowhere, gives
    // an empty list.
    const Case cases[] = {
        {"nvme0n1", {"/", "/boot/efi", "/home"}},
        {"sda", {"/mnt/raid disk"}},
        {"sdb", {"/mnt/raid disk"}},
        {"sdc", {"/mnt/whole"}},
        {"sdd", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mounts.PointsOf(c.disk), c.points) << c.disk;
    }
}

// Each device names the other as its lower layer, so following slaves without noticing repeats
// would never finish. No real disk is reached, hence the empty result.
TEST_F(DiskMountsTest, ALoopOfMappedDevicesEnds) {
    Mapped("dm-0", "a", "dm-1");
    Mapped("dm-1", "b", "dm-0");
    Write("proc/self/mounts", "/dev/mapper/a /x ext4 rw 0 0\n");
    EXPECT_TRUE(DiskMounts(files_).PointsOf("sda").empty());
}

}  // namespace
}  // namespace kvo::detection
