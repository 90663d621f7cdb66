// kvo version end to end: the real kvo program on real plug-in files.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using Result = kvo::testing::ProgramRun;

// Runs kvo version with the given arguments.
Result KvoVersion(std::vector<std::string> arguments) {
    // The list is taken by value, so the program and its command word can be put in front without
    // touching the caller's.
    arguments.insert(arguments.begin(), {KVO_TOOL, "version"});
    return kvo::testing::RunProgram(std::move(arguments));
}

// The compiler decides the order of the entries inside the section, so they are compared as a set.
std::multiset<std::string> Lines(const std::string& text) {
    // A multiset keeps duplicates, so an entry printed twice makes the comparison fail.
    std::multiset<std::string> lines;
    std::istringstream in(text);
    // getline drops the line breaks, so a missing one at the end goes unnoticed here; the caller
    // checks for it separately.
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

TEST(KvoVersionTest, PrintsTheVersionAsTheControlReadsIt) {
    Result result = KvoVersion({KVO_TEST_BARE_PATH});
    EXPECT_EQ(result.status, 0);
    // The stamp itself holds "3, 1, 0, 0", as the --all test shows; without --all it is printed
    // with dots.
    EXPECT_EQ(result.out, "3.1.0.0\n");
    EXPECT_EQ(result.err, "");
}

TEST(KvoVersionTest, AllPrintsEveryEntryOfTheStamp) {
    Result result = KvoVersion({"--all", KVO_TEST_BARE_PATH});
    EXPECT_EQ(result.status, 0);
    // Must stop the test on failure, because back() on an empty string is undefined.
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(Lines(result.out), (std::multiset<std::string>{
                                     "StringFileInfo\\040904b0\\FileVersion=3, 1, 0, 0",
                                     "StringFileInfo\\040904b0\\ProductName=kvo bare fixture"}));
}

TEST(KvoVersionTest, AFileWithoutAStampFailsWithAMessage) {
    // The kvo program serves as the file without a stamp. Just the plain form points on to --all;
    // with --all there is nothing further to suggest.
    const std::string file = KVO_TOOL;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{file},
         "kvo version: " + file +
             " carries no FileVersion; 'kvo version --all FILE' prints what it carries\n"},
        {{"--all", file}, "kvo version: " + file + " carries no version stamp\n"},
    };
    for (const auto& row : rows) {
        Result result = KvoVersion(row.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.err);
    }
}

TEST(KvoVersionTest, WithoutAFileItIsAUsageError) {
    EXPECT_EQ(KvoVersion({}).status, 2);
}

}  // namespace
