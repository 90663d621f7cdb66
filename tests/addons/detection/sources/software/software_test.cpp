#include "sources/software/software.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"
#include "support/temp_dir.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;

// Firefox: the newer of the dpkg package and /opt/firefox; .NET: the installed runtime, not the
// removed one.
TEST(SoftwareSourceTest, ReadsPackagesAndTheProgramsOwnFiles) {
    kvo::testing::TempPrefix prefix;  // the package cache lives in the state folder
    EXPECT_EQ(GatherFrom(GatherSoftware, FixtureTree("desktop")),
              (std::vector<std::string>{
                  "software.ffversion#0=121.0.1",
                  "software.dotnetversion#0=8.0.1",
              }));
}

TEST(SoftwareSourceTest, ATreeWithoutPackagesReportsNothing) {
    kvo::testing::TempPrefix prefix;
    EXPECT_TRUE(GatherFrom(GatherSoftware, FixtureTree("arm64")).empty());
}

}  // namespace
}  // namespace kvo::detection
