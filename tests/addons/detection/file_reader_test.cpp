/*
 * Exercises FileReader against a throwaway directory standing in for the machine's root. Each
 * fixture test builds files, links or special nodes below that directory, then asks the reader for
 * absolute paths such as /etc/small, which must resolve inside it. The last test uses no fixture
 * and checks how the root itself is interpreted.
 */
#include "file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace kvo::detection {
namespace {

namespace fs = std::filesystem;

class FileReaderTest : public ::testing::Test {
  protected:
    void Write(const std::string& path, const std::string& text) {
        fs::create_directories((dir_.path() / path).parent_path());
        std::ofstream(dir_.path() / path, std::ios::binary) << text;
    }

    kvo::testing::TempDir dir_;
    // Must stay declared after dir_: members initialise in declaration order, and this initialiser
    // calls dir_.path().
    FileReader files_{dir_.path().string()};
};

TEST_F(FileReaderTest, ReadsOnlyRegularFilesWithinTheBound) {
    Write("etc/small", "one\ntwo\n");
    // Longer than the limit by 4096 bytes, so a size of exactly kDefaultLimit below proves the
    // text was cut rather than refused.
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
    // The target is never created, so the link dangles; the expected "amdgpu" is the last
    // component of the link's own text.
    fs::create_symlink("../../bus/pci/drivers/amdgpu", dir_.path() / "drm/card1/driver");

    // Digit runs compare as numbers: card2 precedes card10, though plain byte order would reverse
    // them.
    EXPECT_EQ(files_.List("/drm"),
              (std::vector<std::string>{"card1", "card1-DP-1", "card2", "card10"}));
    EXPECT_TRUE(files_.List("/nothing").empty());
    EXPECT_EQ(files_.LinkName("/drm/card1/driver"), "amdgpu");
    EXPECT_EQ(files_.LinkName("/drm/card1/status"), "");
}

TEST(FileReaderRootTest, EmptyOrSlashRootIsTheLiveMachine) {
    EXPECT_TRUE(FileReader("").IsLive());
    EXPECT_TRUE(FileReader("/").IsLive());
    EXPECT_FALSE(FileReader("/tmp/tree/").IsLive());
    EXPECT_EQ(FileReader("/tmp/tree/").Resolve("/proc/cpuinfo"), "/tmp/tree/proc/cpuinfo");
}

}  // namespace
}  // namespace kvo::detection
