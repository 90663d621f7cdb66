#include "sources/cpu/cpu.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;

// The online list 0-11 counts, not cpuinfo's two blocks; the speed is cpufreq's maximum, not
// cpuinfo's current 800 MHz.
TEST(CpuSourceTest, ReadsTheDesktopTree) {
    const std::string brand = "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz";
    EXPECT_EQ(GatherFrom(GatherCpu, FixtureTree("desktop")),
              (std::vector<std::string>{
                  "cpu.name#0=" + brand + " | " + brand +
                      " (GenuineIntel family 6 model 158 stepping 10)",
                  "cpu.manufacturer#0=GenuineIntel",
                  "cpu.intel#0=true",
                  "cpu.amd#0=false",
                  "cpu.celeron#0=false",
                  "cpu.pentium#0=false",
                  "cpu.athlon#0=false",
                  "cpu.duron#0=false",
                  "cpu.count#0=12",
                  "cpu.multiple#0=true",
                  "cpu.speed#0=4700",
              }));
}

// No brand text, only implementer and part; no online list, so the processor blocks count; no
// cpufreq, so no speed.
TEST(CpuSourceTest, NamesAnArmProcessorByImplementerAndPart) {
    EXPECT_EQ(GatherFrom(GatherCpu, FixtureTree("arm64")),
              (std::vector<std::string>{
                  "cpu.name#0=ARM Cortex-A72 | ARM Cortex-A72",
                  "cpu.manufacturer#0=ARM",
                  "cpu.intel#0=false",
                  "cpu.amd#0=false",
                  "cpu.celeron#0=false",
                  "cpu.pentium#0=false",
                  "cpu.athlon#0=false",
                  "cpu.duron#0=false",
                  "cpu.count#0=4",
                  "cpu.multiple#0=true",
              }));
}

}  // namespace
}  // namespace kvo::detection
