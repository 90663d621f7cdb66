/*
 * Checks how library versions are compared, read from files and judged against a requirement.
 * CompareVersions is tested on text alone, together with the error it logs for bad numbers.
 * GetFileVersion is tested on libraries whose paths come in as KVO_TEST_ macros and on files that
 * have no version. IsLibraryCurrent takes a path and a required version, and its expected results
 * agree with the other two combined.
 */
#include "session/library_version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace {

using kvo::CompareVersions;

TEST(LibraryVersionTest, CompareVersions) {
    struct Case {
        const char* installed;
        const char* required;
        int result;
        bool bad;  // logs "Bad version number(s): ..."
        const char* pins;
    };
    // The sign tells where the required version stands: +1 when the installed one is older, -1
    // when it is newer. Pieces are compared from the left and the first difference decides, so
    // "2.x" against "1.0" is settled by 2 > 1 and logs nothing. "1.2b" against "1.3" ties on 1,
    // then meets 2b, and gives 0 with an error although 2 < 3.
    const Case cases[] = {
        {"1.2.3", "1.2.3", 0, false, "equal"},
        {"1.2.3", "1.2.3.0", +1, false, "a shorter installed list is older"},
        {"1.2.3.0", "1.2.3", -1, false, "a longer installed list is newer"},
        {"1.2.10", "1.2.9", -1, false, "numbers, not text: 10 > 9"},
        {"1.2.9", "1.2.10", +1, false, "older"},
        {"1.02", "1.2", 0, false, "leading zeros count for nothing"},
        {"1..2", ".1.2.", 0, false, "empty pieces are dropped"},
        {"2.x", "1.0", -1, false, "the first pieces decide before x is read"},
        {"1.2b", "1.3", 0, true, "a bad piece makes them equal"},
        {"1.3", "1.2b", 0, true, "a bad required piece too"},
        {"1.2b.1", "1.2b.0", 0, true, "bad pieces end the walk before later pieces"},
        {"4294967295", "4294967294", -1, false, "the largest 32-bit number is a number"},
        {"4294967296", "1", 0, true, "one more is a bad number"},
        {"+1", "1", 0, true, "no sign"},
        {"-1", "1", 0, true, "no minus either"},
        {" 1", "1", 0, true, "no blanks"},
        {"", "1.0", +1, false, "no version at all is older than any"},
        {"", "", 0, false, "both empty are equal"},
        {"1.0", "", -1, false, "no requirement: anything installed is newer"},
    };
    for (const Case& test : cases) {
        // Created anew for each case, so that an error logged by one is not counted against the
        // next.
        kvo::testing::LogLines log;
        EXPECT_EQ(CompareVersions(test.installed, test.required), test.result) << test.pins;
        std::vector<std::string> expected_errors;
        if (test.bad) {
            expected_errors.push_back(std::string("Bad version number(s): ") + test.installed +
                                      " or " + test.required);
        }
        EXPECT_EQ(log.Texts("ERR"), expected_errors) << test.pins;
    }
}

TEST(LibraryVersionTest, GetFileVersionReadsTheStampWithDotsAndNoBlanks) {
    kvo::testing::TempDir dir;
    std::ofstream(dir.path() / "plain.txt") << "not a library";
    std::string windows_style = KVO_TEST_ANALYSIS_PATH;
    // Only the last separator changes: /a/b.so becomes /a\b.so. The path must contain a slash, or
    // rfind returns npos and the index is out of range.
    windows_style[windows_style.rfind('/')] = '\\';
    struct Case {
        std::string path;
        std::string version;
        const char* pins;
    };
    // Failure to find a version is an empty string, not an exception. /proc/self/exe is the
    // running test program itself.
    const Case cases[] = {
        {KVO_TEST_DETECTION_PATH, "2.0.0.14", "2, 0, 0, 14 counts as 2.0.0.14"},
        {windows_style, "1.0.2.7", "a lib_dir path joined with a backslash"},
        {KVO_TEST_BARE_PATH, "3.1.0.0", "FileVersion beside another entry"},
        {"/nonexistent/plugin.so", "", "a missing file has no version"},
        {(dir.path() / "plain.txt").string(), "", "neither has a file that is no ELF file"},
        {"/proc/self/exe", "", "nor an ELF file without a stamp"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(kvo::GetFileVersion(test.path), test.version) << test.pins;
    }
}

TEST(LibraryVersionTest, IsLibraryCurrentWhenAtLeastTheRequiredVersion) {
    EXPECT_TRUE(kvo::IsLibraryCurrent(KVO_TEST_DETECTION_PATH, "2.0.0.14"));
    // Compared as text, "14" would sort before "9" and the library would seem too old.
    EXPECT_TRUE(kvo::IsLibraryCurrent(KVO_TEST_DETECTION_PATH, "2.0.0.9"));
    EXPECT_FALSE(kvo::IsLibraryCurrent(KVO_TEST_DETECTION_PATH, "2.0.0.15"));
    // A missing file has the version "", which is older than 1.0 but equal to an empty
    // requirement.
    EXPECT_FALSE(kvo::IsLibraryCurrent("/nonexistent/plugin.so", "1.0"));
    EXPECT_TRUE(kvo::IsLibraryCurrent("/nonexistent/plugin.so", "")) << "nothing required";
}

}  // namespace
