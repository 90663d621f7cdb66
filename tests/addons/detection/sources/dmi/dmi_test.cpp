#include "sources/dmi/dmi.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;

// The board's placeholder version is left out; chassis type 3 is a desktop.
TEST(DmiSourceTest, ReadsFirmwareAndBoard) {
    EXPECT_EQ(GatherFrom(GatherDmi, FixtureTree("desktop")),
              (std::vector<std::string>{
                  "bios.manufacturer#0=American Megatrends Inc.",
                  "bios.name#0=F12 (2.17.1246)",
                  "bios.version#0=2.17.1246",
                  "motherboard.manufacturer#0=Gigabyte Technology Co., Ltd.",
                  "motherboard.model#0=Z370 AORUS Gaming 7",
                  "chassis.laptop#0=false",
              }));
}

TEST(DmiSourceTest, ATreeWithoutDmiReportsNothing) {
    EXPECT_TRUE(GatherFrom(GatherDmi, FixtureTree("arm64")).empty());
}

}  // namespace
}  // namespace kvo::detection
