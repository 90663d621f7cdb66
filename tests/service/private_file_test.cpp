// Files only their owner reads: written whole or not at all, and made once when two processes
// make one at the same time.
#include "private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace kvo::service {
namespace {

std::string Text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PrivateFileTest, CreateKeepsTheFileThatCameFirst) {
    kvo::testing::TempDir dir;
    const auto file = dir.path() / "key";
    EXPECT_TRUE(PrivateFile::Create(file, "first\n"));
    EXPECT_FALSE(PrivateFile::Create(file, "second\n"));
    EXPECT_EQ(Text(file), "first\n");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    PrivateFile::Write(file, "third\n");
    EXPECT_EQ(Text(file), "third\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);  // nothing left beside it
}

}  // namespace
}  // namespace kvo::service
