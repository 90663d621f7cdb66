/*
 * Builds a setup image by appending files and flags to a program, then reads them back from the
 * whole image. TwoFiles supplies the image for the round trip. The damage test changes or cuts it
 * in one place per case and expects the constructor to throw, while the last test expects Append
 * itself to refuse a bad name.
 */
#include "setup_payload.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kvo::service {
namespace {

const std::string kProgram = "MZ the program's own bytes";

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
