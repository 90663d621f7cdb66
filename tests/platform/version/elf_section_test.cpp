/*
 * Checks that a named section is read back exactly from an ELF image in memory or from a file, and
 * that anything malformed yields nullopt. Most tests build the same sample image and read
 * .kvo_version from it, either whole, cut short or with one header field overwritten. The
 * corruption tests call Build first, because it sets the table position that the field accessors
 * use, and then patch the finished bytes with Put. The file tests cover a real library and paths
 * that are no regular ELF file.
 */
#include "version/elf_section.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "elf_image.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using kvo::testing::ByteOrder;
using kvo::testing::ElfClass;
using kvo::testing::ElfImage;
using platform::elf::ReadSection;
using platform::elf::ReadSectionFromImage;

const std::string kStamp = "StringFileInfo\\040904b0\\FileVersion=2, 0, 0, 14\n";

// The order of the calls matters: .text becomes section 1, .kvo_version 2, .bss 3 and the name
// table 4, and the corruption cases address sections by these numbers.
ElfImage Sample(ElfClass elf_class, ByteOrder order) {
    ElfImage image(elf_class, order);
    image.Add(".text", std::string(40, '\x90'))
        .Add(".kvo_version", kStamp)
        .Add(".bss", std::string(16, '\0'), ElfImage::kNoBits);
    return image;
}

using kvo::testing::WriteFileText;

// Both classes and both byte orders, so every field is read with its right width and order.
TEST(ElfSectionTest, ReadsTheNamedSectionOfEveryLayout) {
    for (ElfClass elf_class : {ElfClass::k32, ElfClass::k64}) {
        for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
            std::string image = Sample(elf_class, order).Build();
            EXPECT_EQ(ReadSectionFromImage(image, ".kvo_version"), kStamp);
            EXPECT_EQ(ReadSectionFromImage(image, ".text"), std::string(40, '\x90'));
            EXPECT_EQ(ReadSectionFromImage(image, ".kvo"), std::nullopt)
                << "a name prefix is no match";
            EXPECT_EQ(ReadSectionFromImage(image, ".bss"), std::nullopt) << "no file data";
        }
    }
}

TEST(ElfSectionTest, ReadsARealFixtureFromItsFileWithBackslashPath) {
    std::string path = KVO_TEST_ANALYSIS_PATH;
    // Only the last separator changes, so the file opens only if ReadSection accepts a backslash
    // in place of a slash.
    path[path.rfind('/')] = '\\';
    auto section = ReadSection(path, ".kvo_version");
    ASSERT_TRUE(section);
    // The stamp with its NUL; a sanitizer build pads globals with more NULs.
    std::string stamp = std::string("StringFileInfo\\040904b0\\FileVersion=1, 0, 2, 7\n") + '\0';
    EXPECT_EQ(section->substr(0, stamp.size()), stamp);
    // Searching from the end of the stamp allows any number of trailing NULs, including none, but
    // no other byte.
    EXPECT_EQ(section->find_first_not_of('\0', stamp.size()), std::string::npos);
}

TEST(ElfSectionTest, SizeLimitRefusesLargerSections) {
    std::string image = Sample(ElfClass::k64, ByteOrder::kLittle).Build();
    // The limit is inclusive: the stamp has 48 bytes, so a limit of 47 refuses it and 48 returns
    // it whole.
    EXPECT_EQ(ReadSectionFromImage(image, ".kvo_version", kStamp.size() - 1), std::nullopt);
    EXPECT_EQ(ReadSectionFromImage(image, ".kvo_version", kStamp.size()), kStamp);
}

TEST(ElfSectionTest, WhatIsNoRegularElfFileHasNoSection) {
    kvo::testing::TempDir dir;
    WriteFileText(dir.path() / "text", "just some text, no ELF at all");
    WriteFileText(dir.path() / "empty", "");
    // The FIFO has no writer, so a plain blocking open for reading would hang here instead of
    // failing.
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // The name "missing" is deliberately not created above, which covers a path that does not
    // exist.
    for (const char* name : {"text", "empty", "fifo", "missing"}) {
        EXPECT_EQ(ReadSection((dir.path() / name).string(), ".kvo_version"), std::nullopt) << name;
    }
    EXPECT_EQ(ReadSection(dir.path().string(), ".kvo_version"), std::nullopt) << "a folder";
}

// Every prefix of a valid image: a cut anywhere gives no section or the right one, never a crash.
TEST(ElfSectionTest, TruncatedImagesNeverReadOutOfBounds) {
    for (ElfClass elf_class : {ElfClass::k32, ElfClass::k64}) {
        std::string image = Sample(elf_class, ByteOrder::kLittle).Build();
        for (std::size_t length = 0; length < image.size(); ++length) {
            // The cut is a string of its own, so its size ends where the bytes end. A read based
            // on offsets from the headers alone would run past it.
            std::string cut = image.substr(0, length);
            auto section = ReadSectionFromImage(cut, ".kvo_version");
            EXPECT_TRUE(!section || *section == kStamp) << length;
        }
    }
}

// One header field to overwrite in a built image. The field is held as a pointer to an accessor,
// so its position comes from the sample's own layout.
struct Corruption {
    const char* pins;
    std::size_t (ElfImage::*field)() const;
    std::size_t width;
    std::uint64_t value;
};

TEST(ElfSectionTest, HostileHeadersGiveNoSection) {
    // The sample has five section headers, so a count of 0xFFFE or a name table index of 0x7FFF
    // points far outside the table. In ELF a count of zero means that the real count is in the
    // size field of section 0, which is zero here as well.
    const Corruption corruptions[] = {
        {"table offset past the end", &ElfImage::ShoffAt, 8, 0xFFFFFFFFFFFFFF00ull},
        {"table offset zero", &ElfImage::ShoffAt, 8, 0},
        {"entry size below a section header", &ElfImage::ShentsizeAt, 2, 8},
        {"more sections than the file holds", &ElfImage::ShnumAt, 2, 0xFFFE},
        {"name table index past the table", &ElfImage::ShstrndxAt, 2, 0x7FFF},
        {"extended count taken from an empty section 0", &ElfImage::ShnumAt, 2, 0},
    };
    for (const Corruption& corruption : corruptions) {
        // A fresh sample for each case keeps the corruptions apart, so a refusal comes from the
        // one field named in pins.
        ElfImage sample = Sample(ElfClass::k64, ByteOrder::kLittle);
        std::string image = sample.Build();
        sample.Put(image, (sample.*corruption.field)(), corruption.width, corruption.value);
        EXPECT_EQ(ReadSectionFromImage(image, ".kvo_version"), std::nullopt) << corruption.pins;
    }
}

TEST(ElfSectionTest, HostileSectionHeadersGiveNoSection) {
    // Section 2 is .kvo_version, section 4 the name table.
    struct Case {
        const char* pins;
        std::size_t index;
        std::size_t (ElfImage::*field)(std::size_t) const;
        std::uint64_t value;
    };
    // The sample image is 512 bytes long and .kvo_version starts at offset 104. A size of
    // 0xFFFFFFFFFFFFFFFF added to 104 wraps to 103, so a check that only compares the sum with the
    // file size would let it pass. The offset case wraps likewise: 0xFFFFFFFFFFFFFFF0 plus 48
    // gives 32. Enlarging the name table hits .kvo_version indirectly, as its name can no longer
    // be looked up.
    const Case cases[] = {
        {"section size beyond the file", 2, &ElfImage::SizeFieldAt, 0x7FFFFFFFFFFFull},
        {"section offset beyond the file", 2, &ElfImage::OffsetFieldAt, 0xFFFFFFFFFFFFFFF0ull},
        {"size that wraps with the offset", 2, &ElfImage::SizeFieldAt, 0xFFFFFFFFFFFFFFFFull},
        {"name offset past the name table", 2, &ElfImage::NameFieldAt, 0xFFFFFFF0u},
        {"name table beyond the file", 4, &ElfImage::SizeFieldAt, 0x10000000ull},
    };
    for (const Case& hostile : cases) {
        ElfImage sample = Sample(ElfClass::k64, ByteOrder::kLittle);
        std::string image = sample.Build();
        // The name field has 4 bytes, while size and offset have 8 in a 64-bit image. Writing 8
        // bytes at the name would also overwrite the section type behind it.
        std::size_t width = hostile.field == &ElfImage::NameFieldAt ? 4 : 8;
        // The accessors add table_offset_, so this must come after Build, or the write would land
        // near the start of the image.
        sample.Put(image, (sample.*hostile.field)(hostile.index), width, hostile.value);
        // No size limit, so the bounds checks alone must refuse.
        EXPECT_EQ(
            ReadSectionFromImage(image, ".kvo_version", std::numeric_limits<std::size_t>::max()),
            std::nullopt)
            << hostile.pins;
    }
}

}  // namespace
