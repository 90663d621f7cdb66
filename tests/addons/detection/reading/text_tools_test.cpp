/*
 * Checks the detection text helpers with literal inputs and no shared state: extracting versions,
 * parsing numbers, ordering names and looking up values in key-value text. Failed lookups are
 * expected to give an empty string, while a failed number parse gives nullopt.
 */
#include "reading/text_tools.h"

#include <gtest/gtest.h>

namespace kvo::detection {
namespace {

// One input with the result expected from each extractor; an empty string means no version is
// found. LeadingVersion must start at the text's beginning, after any epoch, whereas
// FirstDottedVersion may start later, so "k6.1.0-13-amd64." gives "" and "6.1.0".
struct VersionCase {
    const char* text;
    const char* leading;
    const char* first_dotted;
};

TEST(TextToolsTest, VersionsFromPackageAndKernelTexts) {
    const VersionCase cases[] = {
        {"115.5.0esr-1~deb12u1", "115.5.0", "115.5.0"},  // Debian version with suffix
        {"1:2.36-9", "2.36", "2.36"},                    // epoch dropped
        {"k6.1.0-13-amd64.", "", "6.1.0"},               // ALSA version line, trailing dot
        {"F12 (2.17.1246)", "", "2.17.1246"},            // BIOS text: first dotted run
        {"12", "12", ""},                                // a bare number has no dot
        {"1..2", "1", ""},                               // a double dot ends the run
        {"", "", ""},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(LeadingVersion(c.text), c.leading) << c.text;
        EXPECT_EQ(FirstDottedVersion(c.text), c.first_dotted) << c.text;
    }
}

TEST(TextToolsTest, NumbersAndOrders) {
    EXPECT_EQ(ParseNumber(" 0x10de\n", 16), 0x10deu);
    EXPECT_EQ(ParseNumber("1000"), 1000u);
    EXPECT_EQ(ParseNumber("-1"), std::nullopt);  // a link that is down
    EXPECT_EQ(ParseNumber("12abc"), std::nullopt);
    EXPECT_EQ(ParseNumber(""), std::nullopt);

    // Components compare as numbers, 9 below 10; as plain text "3.9" would sort after "3.10".
    EXPECT_TRUE(VersionLess("3.9", "3.10"));
    EXPECT_TRUE(VersionLess("8.0", "8.0.1"));
    EXPECT_FALSE(VersionLess("121.0.1", "115.5.0"));
    EXPECT_TRUE(NaturalLess("eth2", "eth10"));
    EXPECT_TRUE(NaturalLess("card0", "card0-DP-1"));
    EXPECT_FALSE(NaturalLess("sda", "sda"));
}

TEST(TextToolsTest, KeyValueLines) {
    EXPECT_EQ(FindAssignment("NAME=Debian\nPRETTY_NAME=\"Debian 12\"\n", "PRETTY_NAME"),
              "Debian 12");
    // The key must match in full, so a longer name that merely begins with it yields nothing.
    EXPECT_EQ(FindAssignment("PRETTY_NAME_X=1\n", "PRETTY_NAME"), "");
    EXPECT_EQ(FindColonField("model\t\t: 158\nmodel name\t: Core\n", "model name"), "Core");
    EXPECT_EQ(CollapseBlanks("  Intel(R)   Core(TM)  "), "Intel(R) Core(TM)");
}

}  // namespace
}  // namespace kvo::detection
