#include "setup_payload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "pe_image.h"

namespace kvo::service {
namespace {

const std::string kProgram = "MZ the program's own bytes";

void Put32(std::string& image, std::size_t at, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        image[at++] = static_cast<char>((value >> shift) & 0xff);
    }
}

std::uint32_t U32(const std::string& image, std::size_t at) {
    return PeImage(image).U32(at);
}

// A PE32 file of headers and some code, then a certificate table of one entry per blob (each
// WIN_CERTIFICATE padded to 8 bytes), as a signing tool leaves it: the table ends the file.
struct SignedImage {
    static constexpr std::size_t kOptional = 0x58;
    static constexpr std::size_t kChecksum = kOptional + 64;
    static constexpr std::size_t kTableEntry = kOptional + 96 + 4 * 8;
    static constexpr std::size_t kTable = 0x200;

    explicit SignedImage(const std::vector<std::string>& blobs) : bytes(kTable, '\0') {
        bytes.replace(0, 2, "MZ");
        Put32(bytes, 0x3c, 0x40);
        bytes.replace(0x40, 4, std::string("PE\0\0", 4));
        bytes[0x44] = '\x4c';
        bytes[0x45] = '\x01';       // i386
        bytes[0x54] = '\xe0';       // optional header of 224 bytes
        bytes[kOptional] = '\x0b';  // PE32
        bytes[kOptional + 1] = '\x01';
        Put32(bytes, kOptional + 92, 16);
        for (std::size_t at = 0x150; at < kTable; ++at) {
            bytes[at] = static_cast<char>(at * 7);
        }
        for (const std::string& blob : blobs) {
            std::string entry(8, '\0');
            Put32(entry, 0, static_cast<std::uint32_t>(8 + blob.size()));
            entry[5] = '\x02';  // WIN_CERT_REVISION_2_0
            entry[6] = '\x02';  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
            entry += blob;
            entry.append((8 - entry.size() % 8) % 8, '\0');
            bytes += entry;
        }
        Put32(bytes, kTableEntry, kTable);
        Put32(bytes, kTableEntry + 4, static_cast<std::uint32_t>(bytes.size() - kTable));
        Put32(bytes, kChecksum, PeImage::Checksum(bytes, kChecksum));
    }

    std::string bytes;
};

// The second file is empty, so the round trip also covers a data length of 0.
std::string TwoFiles() {
    return SetupPayload::Append(
        kProgram, {{"libkvo_analysis.dll", "analysis bytes"}, {"libkvo_detection.dll", ""}},
        SetupPayload::kRegisters);
}

TEST(SetupPayloadTest, FilesAndFlagsComeBackFromTheWholeProgram) {
    const std::string image = TwoFiles();
    ASSERT_TRUE(image.starts_with(kProgram));
    const SetupPayload payload(image);
    EXPECT_EQ(payload.flags(), SetupPayload::kRegisters);
    ASSERT_EQ(payload.files().size(), 2u);
    EXPECT_EQ(payload.files()[0].name, "libkvo_analysis.dll");
    EXPECT_EQ(payload.files()[0].data, "analysis bytes");
    EXPECT_EQ(payload.files()[1].name, "libkvo_detection.dll");
    EXPECT_EQ(payload.files()[1].data, "");
}

TEST(SetupPayloadTest, ASignedProgramCarriesItsFilesInsideItsCertificateTable) {
    const struct {
        const char* what;
        std::vector<std::string> blobs;
    } cases[] = {
        {"one signature", {"a PKCS#7 blob"}},
        {"a nested signature after the first", {"first PKCS#7 blob", "second, 16 bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string signed_program = SignedImage(c.blobs).bytes;
        const std::string image =
            SetupPayload::Append(signed_program, {{"libkvo_detection.dll", "detection bytes"}},
                                 SetupPayload::kRegisters);
        // What the signature's hash covers is as signed: all but the checksum and the table's
        // directory entry, up to the table; the signatures themselves are kept too.
        std::string covered = image.substr(0, signed_program.size());
        for (const std::size_t field : {SignedImage::kChecksum, SignedImage::kTableEntry + 4}) {
            covered.replace(field, 4, signed_program, field, 4);
        }
        const std::size_t last_entry =
            signed_program.size() - (8 + c.blobs.back().size() + 7) / 8 * 8;
        covered.replace(last_entry, 4, signed_program, last_entry, 4);
        EXPECT_EQ(covered, signed_program);
        // The table now runs to the file's end, its last entry with it, on 8-byte alignment.
        EXPECT_EQ(image.size() % 8, 0u);
        EXPECT_EQ(U32(image, SignedImage::kTableEntry), SignedImage::kTable);
        EXPECT_EQ(U32(image, SignedImage::kTableEntry + 4), image.size() - SignedImage::kTable);
        EXPECT_EQ(U32(image, last_entry), image.size() - last_entry);
        if (last_entry != SignedImage::kTable) {
            EXPECT_EQ(U32(image, SignedImage::kTable), U32(signed_program, SignedImage::kTable));
        }
        EXPECT_EQ(U32(image, SignedImage::kChecksum),
                  PeImage::Checksum(image, SignedImage::kChecksum));
        EXPECT_NE(U32(image, SignedImage::kChecksum), U32(signed_program, SignedImage::kChecksum));
        const SetupPayload payload(image);
        EXPECT_EQ(payload.flags(), SetupPayload::kRegisters);
        ASSERT_EQ(payload.files().size(), 1u);
        EXPECT_EQ(payload.files()[0].data, "detection bytes");
    }
}

TEST(SetupPayloadTest, AProgramWhoseCertificateTableIsBrokenCarriesNothing) {
    std::string broken = SignedImage({"a PKCS#7 blob"}).bytes;
    Put32(broken, SignedImage::kTable, 4);  // an entry shorter than its own header
    EXPECT_THROW(SetupPayload::Append(broken, {{"libkvo_detection.dll", "x"}}, 0),
                 std::runtime_error);
}

TEST(PeImageTest, TheChecksumFoldsItsCarriesLeavesItsOwnFieldOutAndAddsTheLength) {
    const struct {
        std::string bytes;
        std::uint64_t field;
        std::uint32_t sum;
    } cases[] = {
        {std::string("\x01\x00\x02\x00", 4), 64, 3 + 4},
        {std::string("\xff\xff\x02\x00", 4), 64, 2 + 4},             // 0x10001 folds to 2
        {std::string("\x01\x00\x09\x09\x09\x09\x02", 7), 2, 3 + 7},  // the field, an odd byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PeImage::Checksum(c.bytes, c.field), c.sum);
    }
}

TEST(SetupPayloadTest, ADamagedPayloadInstallsNothing) {
    const std::string image = TwoFiles();
    // The trailer is the last 20 bytes; the low byte of the file count sits at trailer + 4.
    const std::size_t trailer = image.size() - 20;
    const auto with = [&](std::size_t at, char byte) {
        std::string changed = image;
        changed[at] = byte;
        return changed;
    };
    // The first entry starts at kProgram.size() with a 4-byte name length, the 19 characters of
    // the name, then a 4-byte data length. So + 4 + 3 hits the name's fourth character, and + 4 +
    // 19 + 3 the length's high byte, turning 14 into 0x7f00000e.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no payload at all", kProgram},
        {"cut before the end", image.substr(0, image.size() - 1)},
        {"cut inside the trailer", image.substr(0, trailer + 5)},
        {"entries said to start after the trailer", with(trailer + 1, '\x7f')},
        {"more files than it carries", with(trailer + 4, 3)},
        {"fewer files than it carries", with(trailer + 4, 1)},
        {"too many files", with(trailer + 4, 100)},
        {"a name running past the end", with(kProgram.size(), '\xff')},
        {"a name with a path in it", with(kProgram.size() + 4 + 3, '\\')},
        {"a data length running past the end", with(kProgram.size() + 4 + 19 + 3, '\x7f')},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(SetupPayload{c.bytes}, std::runtime_error) << c.what;
    }
}

TEST(SetupPayloadTest, OnlyPlainFileNamesAreCarried) {
    for (const char* name : {"..\\evil.dll", "C:evil.dll", "", ".hidden", "a/b.dll"}) {
        EXPECT_THROW(SetupPayload::Append(kProgram, {{name, "x"}}, 0), std::runtime_error) << name;
    }
}

}  // namespace
}  // namespace kvo::service
