#include "sources/network/network.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;
using testing::kFixtureSalt;

// Only devices with hardware behind them (not lo, not docker0), their addresses only as salted
// hashes; the wireless link is down and so has no speed. A fake root has no IP address to hash.
TEST(NetworkSourceTest, HashesTheAddressesOfPhysicalDevices) {
    const IdentityHasher hasher(kFixtureSalt);
    EXPECT_EQ(GatherFrom(GatherNetwork, FixtureTree("desktop")),
              (std::vector<std::string>{
                  "networkdevice.mac#0=" + hasher.Hash("00:1a:2b:3c:4d:5e"),
                  "net.speed#0=1000",
                  "networkdevice.mac#1=" + hasher.Hash("a0:b1:c2:d3:e4:f5"),
              }));
}

TEST(NetworkSourceTest, ATreeWithoutNetworkDevicesReportsNothing) {
    EXPECT_TRUE(GatherFrom(GatherNetwork, FixtureTree("arm64")).empty());
}

}  // namespace
}  // namespace kvo::detection
