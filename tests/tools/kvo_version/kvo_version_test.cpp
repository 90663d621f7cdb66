// kvo version end to end: the real kvo program on real plug-in files.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs kvo version with the arguments (already quoted for the shell of std::system).
Result KvoVersion(const std::string& arguments) {
    kvo::testing::TempDir io;
    std::string command = std::string("'") + KVO_TOOL + "' version " + arguments + " >'" +
                          (io.path() / "out").string() + "' 2>'" + (io.path() / "err").string() +
                          "'";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(io.path() / "out"),
            ReadFile(io.path() / "err")};
}

// The compiler decides the order of the entries inside the section, so they are compared as a set.
std::multiset<std::string> Lines(const std::string& text) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

TEST(KvoVersionTest, PrintsEveryEntryOfTheStamp) {
    Result result = KvoVersion(std::string("'") + KVO_TEST_BARE_PATH + "'");
    EXPECT_EQ(result.status, 0);
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(Lines(result.out), (std::multiset<std::string>{
                                     "StringFileInfo\\040904b0\\FileVersion=3, 1, 0, 0",
                                     "StringFileInfo\\040904b0\\ProductName=kvo bare fixture"}));
}

TEST(KvoVersionTest, AFileWithoutAStampFailsWithAMessage) {
    Result result = KvoVersion(std::string("'") + KVO_TOOL + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("kvo version: ") + KVO_TOOL + " carries no version stamp\n");
}

TEST(KvoVersionTest, WithoutAFileItIsAUsageError) {
    EXPECT_EQ(KvoVersion("").status, 2);
}

}  // namespace
