#include "sources/memory/memory.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;

TEST(MemorySourceTest, ReportsMemTotalInWholeMebibytes) {
    // MemTotal: 16318440 kB
    EXPECT_EQ(GatherFrom(GatherMemory, FixtureTree("desktop")),
              std::vector<std::string>{"ram.size#0=15935"});
}

TEST(MemorySourceTest, ATreeWithoutMeminfoReportsNothing) {
    EXPECT_TRUE(GatherFrom(GatherMemory, FixtureTree("arm64")).empty());
}

}  // namespace
}  // namespace kvo::detection
