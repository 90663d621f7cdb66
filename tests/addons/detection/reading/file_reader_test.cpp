#include "reading/file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "watches/device_memo.h"

namespace kvo::detection {
namespace {

namespace fs = std::filesystem;

class FileReaderTest : public ::testing::Test {
  protected:
    void Write(const std::string& path, const std::string& text) {
        fs::create_directories((dir_.path() / path).parent_path());
        std::ofstream(dir_.path() / path, std::ios::binary) << text;
    }

    ino_t Inode(const std::string& path) const {
        struct stat info {};
        return stat((dir_.path() / path).c_str(), &info) == 0 ? info.st_ino : 0;
    }

    kvo::testing::TempDir dir_;
    FileReader files_{dir_.path().string()};
};

TEST_F(FileReaderTest, ReadsOnlyRegularFilesWithinTheBound) {
    Write("etc/small", "one\ntwo\n");
    Write("etc/huge", std::string(FileReader::kDefaultLimit + 4096, 'x'));
    fs::create_directories(dir_.path() / "etc/folder");
    ASSERT_EQ(mkfifo((dir_.path() / "etc/fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_.path() / "etc/zero");

    EXPECT_EQ(files_.Read("/etc/small"), "one\ntwo\n");
    EXPECT_EQ(files_.Read("/etc/small", 3), "one");
    EXPECT_EQ(files_.Read("/etc/huge")->size(), FileReader::kDefaultLimit);
    EXPECT_EQ(files_.Read("/etc/missing"), std::nullopt);
    EXPECT_EQ(files_.Read("/etc/folder"), std::nullopt);
    // Neither a FIFO without a writer nor an endless device may block or be read.
    EXPECT_EQ(files_.Read("/etc/fifo"), std::nullopt);
    EXPECT_EQ(files_.Read("/etc/zero"), std::nullopt);
}

TEST_F(FileReaderTest, ReadLineTrimsTheFirstLine) {
    Write("sys/version", " 3.10 \nsecond\n");
    EXPECT_EQ(files_.ReadLine("/sys/version"), "3.10");
    EXPECT_EQ(files_.ReadLine("/sys/none"), "");
}

TEST_F(FileReaderTest, ListsInNaturalOrderAndNamesLinks) {
    for (const char* name : {"card10", "card2", "card1-DP-1", "card1"}) {
        Write(std::string("drm/") + name + "/status", "connected");
    }
    fs::create_symlink("../../bus/pci/drivers/amdgpu", dir_.path() / "drm/card1/driver");

    EXPECT_EQ(files_.List("/drm"),
              (std::vector<std::string>{"card1", "card1-DP-1", "card2", "card10"}));
    EXPECT_TRUE(files_.List("/nothing").empty());
    EXPECT_EQ(files_.LinkName("/drm/card1/driver"), "amdgpu");
    EXPECT_EQ(files_.LinkName("/drm/card1/status"), "");
}

// Each entry's own inode, so a memo can tell a device that came back from the one that went.
TEST_F(FileReaderTest, EntriesCarryTheirInodes) {
    Write("net/eth0/address", "a");
    Write("net/lo/address", "b");
    std::vector<FolderEntry> entries = files_.Entries("/net");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "eth0");
    EXPECT_EQ(entries[0].inode, Inode("net/eth0"));
    EXPECT_EQ(entries[1].inode, Inode("net/lo"));
}

// With a memo, a device's fixed attributes are read once while its entry stays; an entry that
// is replaced (a new inode) is read afresh. Without one, every call reads.
TEST_F(FileReaderTest, FixedAttributesAreReadOncePerDevice) {
    Write("pci/0000:00:02.0/class", "0x030000\n");
    DeviceMemo::ResetForTesting();
    FileReader remembering(dir_.path().string(), &DeviceMemo::Instance());
    auto device = [&] { return remembering.Entries("/pci").at(0); };

    EXPECT_EQ(remembering.FixedLine("/pci", device(), "class"), "0x030000");
    EXPECT_FALSE(remembering.FixedExists("/pci", device(), "current_link_speed"));
    Write("pci/0000:00:02.0/class", "0x020000\n");
    Write("pci/0000:00:02.0/current_link_speed", "8.0 GT/s");
    EXPECT_EQ(remembering.FixedLine("/pci", device(), "class"), "0x030000");
    EXPECT_FALSE(remembering.FixedExists("/pci", device(), "current_link_speed"));
    EXPECT_EQ(files_.FixedLine("/pci", device(), "class"), "0x020000");
    EXPECT_TRUE(files_.FixedExists("/pci", device(), "current_link_speed"));

    // Unplugged and another device plugged in at the same address.
    Write("replugged/class", "0x010802\n");
    fs::remove_all(dir_.path() / "pci/0000:00:02.0");
    fs::rename(dir_.path() / "replugged", dir_.path() / "pci/0000:00:02.0");
    EXPECT_EQ(remembering.FixedLine("/pci", device(), "class"), "0x010802");
    EXPECT_FALSE(remembering.FixedExists("/pci", device(), "current_link_speed"));
    DeviceMemo::ResetForTesting();
}

// On the live machine a sysfs attribute is read in one go; the bytes are the file's all the same.
TEST(FileReaderLiveTest, SysfsAttributesReadWhole) {
    FileReader live("/");
    for (const char* path :
         {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            continue;
        }
        std::string expected((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
        EXPECT_EQ(live.Read(path), expected) << path;
    }
    EXPECT_EQ(live.Read("/sys/devices"), std::nullopt);
    EXPECT_EQ(live.Read("/sys/no such attribute"), std::nullopt);
}

TEST(FileReaderRootTest, EmptyOrSlashRootIsTheLiveMachine) {
    EXPECT_TRUE(FileReader("").IsLive());
    EXPECT_TRUE(FileReader("/").IsLive());
    EXPECT_FALSE(FileReader("/tmp/tree/").IsLive());
    EXPECT_EQ(FileReader("/tmp/tree/").Resolve("/proc/cpuinfo"), "/tmp/tree/proc/cpuinfo");
}

}  // namespace
}  // namespace kvo::detection
