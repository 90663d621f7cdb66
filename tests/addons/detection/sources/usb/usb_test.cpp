#include "sources/usb/usb.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;

// The highest root hub wins, " 3.10" read as 3.1; the device 1-1 behind a hub does not count.
TEST(UsbSourceTest, ReportsTheHighestRootHubVersion) {
    EXPECT_EQ(GatherFrom(GatherUsb, FixtureTree("desktop")),
              std::vector<std::string>{"usb.version#0=3.1"});
}

TEST(UsbSourceTest, ATreeWithoutUsbReportsNothing) {
    EXPECT_TRUE(GatherFrom(GatherUsb, FixtureTree("arm64")).empty());
}

}  // namespace
}  // namespace kvo::detection
