/*
 * Exercises the version query functions the way a caller uses them: ask for the size, fill a
 * buffer of that size, then look up one value by its path. The text behind the values lies in the
 * .kvo_version section of an ELF file, as lines of the form path=value. The files come from three
 * sources: prebuilt fixtures, images written by ElfImage, and a copy stamped with objcopy. The
 * last tests pin the refusals for a section without entries, a short buffer and a foreign block.
 */
#include "version/winver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using kvo::testing::ByteOrder;
using kvo::testing::ElfClass;
using kvo::testing::ElfImage;

// The value at the sub-block path, read the way callers do; nullopt when any step fails.
std::optional<std::string> Query(const std::string& file, const char* sub_block) {
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), nullptr);
    // A size of zero is how the call reports that the file has no version information.
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(file.c_str(), 0, size, block.data())) {
        return std::nullopt;
    }
    LPVOID text = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), sub_block, &text, &length)) {
        return std::nullopt;
    }
    // The string copies the text while block is still alive, since VerQueryValueA hands back a
    // pointer into that buffer. The constructor stops at the first NUL, so the check below fails
    // if the reported length disagrees with the terminator.
    std::string value(static_cast<const char*>(text));
    EXPECT_EQ(length, value.size() + 1) << "length counts the NUL";
    return value;
}

// The file name is fixed, so a second call with the same folder replaces the first file. The
// folder must outlive every use of the returned path.
std::string StampedFile(const kvo::testing::TempDir& dir, const std::string& section) {
    std::string path = (dir.path() / "stamped.so").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned.
    std::ofstream(path, std::ios::binary)
        << ElfImage(ElfClass::k64, ByteOrder::kLittle).Add(".kvo_version", section).Build();
    return path;
}

TEST(WinVerTest, QueriesTheStampedEntries) {
    struct Case {
        const char* pins;
        const char* file;
        const char* sub_block;
        std::optional<std::string> value;
    };
    // Two fixtures are used so that both a single entry and an entry with a neighbour are looked
    // up. The last three cases expect nullopt, which Query gives for a missing value as well as
    // for a file without version information.
    const Case cases[] = {
        {"the stamp of KVO_FILE_VERSION", KVO_TEST_DETECTION_PATH,
         "\\StringFileInfo\\040904b0\\FileVersion", "2, 0, 0, 14"},
        {"paths match without regard to case", KVO_TEST_DETECTION_PATH,
         "\\stringfileinfo\\040904B0\\fileversion", "2, 0, 0, 14"},
        {"a second entry after a NUL and padding", KVO_TEST_BARE_PATH,
         "\\StringFileInfo\\040904b0\\ProductName", "kvo bare fixture"},
        {"the first entry beside a second one", KVO_TEST_BARE_PATH,
         "\\StringFileInfo\\040904b0\\FileVersion", "3, 1, 0, 0"},
        {"another language has no entry", KVO_TEST_DETECTION_PATH,
         "\\StringFileInfo\\040704b0\\FileVersion", std::nullopt},
        {"the root block is not offered", KVO_TEST_DETECTION_PATH, "\\", std::nullopt},
        {"an ELF file without a stamp (this test)", "/proc/self/exe",
         "\\StringFileInfo\\040904b0\\FileVersion", std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Query(test.file, test.sub_block), test.value) << test.pins;
    }
}

TEST(WinVerTest, LineEndsOfEveryKindSeparateEntries) {
    kvo::testing::TempDir dir;
    // One section mixes CR LF, a lone CR and an end without any line break. If a lone CR did not
    // separate entries, the FileVersion value would come back with "b=2" attached.
    std::string file = StampedFile(dir, "a=1\r\nStringFileInfo\\040904b0\\FileVersion=4, 5\rb=2");
    EXPECT_EQ(Query(file, "\\StringFileInfo\\040904b0\\FileVersion"), "4, 5");
    EXPECT_EQ(Query(file, "\\b"), "2") << "the last entry needs no line end";
    EXPECT_EQ(Query(file, "\\a"), "1");
}

// The documented way to stamp a finished file: objcopy adds the section, without any NUL.
TEST(WinVerTest, ReadsAStampAddedWithObjcopy) {
    kvo::testing::TempDir dir;
    std::string stamp = (dir.path() / "stamp").string();
    std::string stamped = (dir.path() / "stamped.so").string();
    // The stream is a temporary, so the stamp is on disk before objcopy reads it.
    std::ofstream(stamp) << "StringFileInfo\\040904b0\\FileVersion=5, 6, 7, 8";
    const kvo::testing::ProgramRun objcopy = kvo::testing::RunProgram(
        {"objcopy", "--add-section", ".kvo_version=" + stamp, KVO_TEST_UNSTAMPED_PATH, stamped});
    ASSERT_EQ(objcopy.status, 0) << objcopy.err;
    // The source file must still have no version, which shows that the value found below comes
    // from the added section.
    EXPECT_EQ(Query(KVO_TEST_UNSTAMPED_PATH, "\\StringFileInfo\\040904b0\\FileVersion"),
              std::nullopt);
    EXPECT_EQ(Query(stamped, "\\StringFileInfo\\040904b0\\FileVersion"), "5, 6, 7, 8");
}

TEST(WinVerTest, SectionWithoutEntriesIsNoVersionBlock) {
    kvo::testing::TempDir dir;
    // The section exists but its text has no path=value line, and the size query must already
    // report zero, before any buffer is allocated.
    EXPECT_EQ(GetFileVersionInfoSizeA(StampedFile(dir, "no entries here\n").c_str(), nullptr), 0u);
}

TEST(WinVerTest, RefusesABufferTooSmall) {
    DWORD size = GetFileVersionInfoSizeA(KVO_TEST_DETECTION_PATH, nullptr);
    ASSERT_GT(size, 0u);
    // The buffer really has the full size and only the size passed is one too small, so a faulty
    // write would show up as a changed 'x' rather than as memory damage.
    std::vector<char> block(size, 'x');
    EXPECT_FALSE(GetFileVersionInfoA(KVO_TEST_DETECTION_PATH, 0, size - 1, block.data()));
    EXPECT_EQ(block, std::vector<char>(size, 'x')) << "nothing written";
}

TEST(WinVerTest, RefusesABlockItDidNotWrite) {
    // The text fills only the start of the array and the rest is zero, so the lookup gets 64
    // readable bytes that no GetFileVersionInfoA call produced.
    char block[64] = "not a version block";
    LPVOID text = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueA(block, "\\StringFileInfo\\040904b0\\FileVersion", &text, &length));
}

}  // namespace
