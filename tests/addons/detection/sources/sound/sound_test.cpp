#include "sources/sound/sound.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;

// The Realtek codec of card 0 names its driver; the Audigy is Creative by its PCI vendor.
TEST(SoundSourceTest, ReadsTheCardsOfProcAsound) {
    EXPECT_EQ(GatherFrom(GatherSound, FixtureTree("desktop")),
              (std::vector<std::string>{
                  "sound.name#0=HDA Intel PCH",
                  "sound.version#0=6.1.0",
                  "sound.creative#0=false",
                  "sound.realtek_driver#0=6.1.0",
                  "sound.name#1=SB Audigy 2 ZS [SB0350]",
                  "sound.version#1=6.1.0",
                  "sound.creative#1=true",
              }));
}

TEST(SoundSourceTest, ATreeWithoutSoundCardsReportsNothing) {
    EXPECT_TRUE(GatherFrom(GatherSound, FixtureTree("arm64")).empty());
}

}  // namespace
}  // namespace kvo::detection
