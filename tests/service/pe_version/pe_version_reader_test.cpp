/*
 * Runs the version reader on a real DLL and on damaged copies of it. The intact image shows what a
 * right answer looks like; the other tests cut it short or overwrite single fields in a copy and
 * expect no version instead of a crash or a wrong one. Tests that need the DLL skip themselves
 * when it wasn't built.
 */
#include "pe_version_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "plugin_version.h"

namespace kvo::service {
namespace {

// A string table is named by eight hex digits: language 0409, US English, then code page 04b0,
// which is 1200, UTF-16.
constexpr std::string_view kTable = "040904b0";

// A resource-only DLL stamped "3, 1, 4, 15" by the build's own VERSIONINFO template.
std::string Fixture() {
    // A file that can't be opened gives an empty string, which is what the macro below tests for.
    std::ifstream in(KVO_PE_FIXTURE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// This is a macro because GTEST_SKIP returns from the function it stands in. Inside a helper
// function it would end only the helper, and the test would carry on.
#define KVO_NEED_FIXTURE(image)                                                        \
    if ((image).empty()) {                                                             \
        GTEST_SKIP() << "no mingw-w64 to build the DLL (scripts/bootstrap --windows)"; \
    }

// Reads a little-endian number by starting at its highest byte: 80 01 00 00 gives 0x180. Four
// bytes must be present at the offset.
std::uint32_t U32(const std::string& image, std::size_t at) {
    std::uint32_t value = 0;
    for (int n = 3; n >= 0; --n) {
        value = (value << 8) | static_cast<unsigned char>(image[at + static_cast<unsigned>(n)]);
    }
    return value;
}

// Overwrites two bytes in place, low byte first, so the image keeps its size and all other offsets
// stay valid.
void Put16(std::string& image, std::size_t at, std::uint32_t value) {
    image[at] = static_cast<char>(value & 0xff);
    image[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

void Put32(std::string& image, std::size_t at, std::uint32_t value) {
    Put16(image, at, value & 0xffff);
    Put16(image, at + 2, value >> 16);
}

TEST(PeVersionReaderTest, ReadsTheEntriesOfARealVersionResource) {
    const std::string image = Fixture();
    KVO_NEED_FIXTURE(image);
    EXPECT_EQ(PeVersionReader::Read(image, kTable, "FileVersion"), "3, 1, 4, 15");
    // Neither the table name nor the entry name depends on upper or lower case.
    EXPECT_EQ(PeVersionReader::Read(image, "040904B0", "originalfilename"), "version_only.dll");
    EXPECT_EQ(PeVersionReader::Read(image, kTable, "ProductName"), std::nullopt);
    EXPECT_EQ(PeVersionReader::Read(image, "040704b0", "FileVersion"), std::nullopt);
    EXPECT_EQ(PluginVersion::FromImage(image), "3.1.4.15");
}

TEST(PeVersionReaderTest, AnImageCutShortGivesNoVersionWhereverItEnds) {
    const std::string image = Fixture();
    KVO_NEED_FIXTURE(image);
    // These eight bytes are "3, 1" in UTF-16. The escape \000 takes three octal digits, so the 1
    // after it is a character of its own, and the literal's closing zero is the eighth byte.
    const std::size_t whole = image.find("3\0,\0 \0001", 0, 8);
    ASSERT_NE(whole, std::string::npos);
    for (std::size_t length = 0; length < image.size(); ++length) {
        const std::optional<std::string> version =
            PeVersionReader::Read(std::string_view(image).substr(0, length), kTable, "FileVersion");
        // Only an image that still holds the whole version block may answer, and then rightly.
        if (version) {
            EXPECT_GT(length, whole) << length;
            EXPECT_EQ(*version, "3, 1, 4, 15") << length;
        }
    }
}

TEST(PeVersionReaderTest, BrokenStructuresGiveNoVersion) {
    const std::string image = Fixture();
    KVO_NEED_FIXTURE(image);
    // The field at 0x3c holds the offset of the PE signature. The file header follows its 4 bytes
    // and is itself 20 bytes long, after which the optional header starts.
    const std::uint32_t header = U32(image, 0x3c);
    const std::size_t coff = header + 4;
    const std::size_t optional = coff + 20;
    // The offsets are those of a 32-bit image: the directory count at 92 and the directories from
    // 96, 8 bytes each. Resources are entry 2, so a count of 2 leaves them just outside.
    const struct {
        const char* what;
        std::size_t at;
        int width;
        std::uint32_t value;
    } cases[] = {
        {"header offset past the end", 0x3c, 4, 0xfffffff0u},
        {"no PE signature", header, 4, 0x00004551u},
        {"unknown optional header", optional, 2, 0x0107},
        {"optional header too small for the directories", coff + 16, 2, 64},
        {"no resource directory among the directories", optional + 92, 4, 2},
        {"a section table far longer than the file", coff + 2, 2, 0xffff},
        {"resources at an address no section holds", optional + 96 + 2 * 8, 4, 0x7fff0000u},
    };
    for (const auto& c : cases) {
        // Each case starts from an intact copy, so only one field is wrong at a time.
        std::string broken = image;
        if (c.width == 2) {
            Put16(broken, c.at, c.value);
        } else {
            Put32(broken, c.at, c.value);
        }
        EXPECT_EQ(PeVersionReader::Read(broken, kTable, "FileVersion"), std::nullopt) << c.what;
    }
}

TEST(PeVersionReaderTest, BlocksWhoseLengthsLieGiveNoVersion) {
    const std::string image = Fixture();
    KVO_NEED_FIXTURE(image);
    // The version block starts with its length, then "VS_VERSION_INFO" in UTF-16 at +6.
    const std::string key("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0", 20);
    const std::size_t root = image.find(key) - 6;
    const std::size_t strings = image.find(std::string("S\0t\0r\0i\0n\0g\0F\0", 14)) - 6;
    // A block header has three 16-bit words, so a length of 4 can't even cover its 6 bytes. A
    // length of zero matters because a reader that steps from block to block by length would never
    // move on.
    const struct {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"root block shorter than its header", root, 4},
        {"root block longer than the resource", root, 0xfff0},
        {"root value longer than the block", root + 2, 0xfff0},
        {"child block of length zero", strings, 0},
        {"child block past its parent", strings, 0xfff0},
    };
    for (const auto& c : cases) {
        std::string broken = image;
        Put16(broken, c.at, c.value);
        EXPECT_EQ(PeVersionReader::Read(broken, kTable, "FileVersion"), std::nullopt) << c.what;
    }
}

TEST(PeVersionReaderTest, OtherFilesAreNoPeImages) {
    // The ELF literal is split because E is a hex digit and would otherwise become part of the
    // \x7f escape.
    for (const std::string& bytes : {std::string(),
                                     std::string("\x7f"
                                                 "ELF",
                                                 4),
                                     std::string("MZ"), std::string("#!/bin/sh\n")}) {
        EXPECT_EQ(PeVersionReader::Read(bytes, kTable, "FileVersion"), std::nullopt);
    }
    EXPECT_FALSE(PeVersionReader::IsPeImage("#!/bin/sh"));
    // Three bytes are enough for a yes here, so a yes doesn't promise that Read will find a
    // version.
    EXPECT_TRUE(PeVersionReader::IsPeImage("MZ\x90"));
}

}  // namespace
}  // namespace kvo::service
