/*
 * Reads version stamps from the fixture plugin libraries and checks that damaged or foreign files
 * give an empty string.
 */
#include "plugin_version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "service_fixture.h"

namespace kvo::service {
namespace {

// An unreadable library gives an empty image, so the first test then fails on its comparison.
std::string Image(const std::string& library) {
    std::ifstream in(testing::FixturePluginDir() / library, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PluginVersionTest, ReadsTheStampOfARealLibraryInDottedForm) {
    EXPECT_EQ(PluginVersion::FromImage(Image("libkvo_analysis.so")), "1.0.0.1");
    EXPECT_EQ(PluginVersion::FromImage(Image("libkvo_detection.so")), "2.3.0.4");
}

TEST(PluginVersionTest, FilesWithoutAStampGiveNoVersion) {
    const std::string image = Image("libkvo_analysis.so");
    // Forty bytes are fewer than even a 32-bit ELF header's 52. Half the image loses the section
    // table, which linkers normally put near the end.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not an ELF file", "#!/bin/sh\n"},
        {"empty", ""},
        {"an ELF header cut short", image.substr(0, 40)},
        {"section table cut off", image.substr(0, image.size() / 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PluginVersion::FromImage(c.bytes), "") << c.what;
    }
}

}  // namespace
}  // namespace kvo::service
