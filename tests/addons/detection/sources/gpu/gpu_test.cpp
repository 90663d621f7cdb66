#include "sources/gpu/gpu.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;

// Three controllers in PCI order, named from the tree's pci.ids: the Intel one with a subsystem
// the database does not know and no PCIe link, the NVIDIA one on a x16 link with an out-of-tree
// driver whose disconnected 8K output does not count, the AMD one of class 0x0380 with the
// memory amdgpu tells (link width 0: unknown). Then the connected displays, in connector order.
TEST(GpuSourceTest, ReadsTheDesktopsDisplayControllersAndDisplays) {
    // The chipset's detail is "vendor:device subvendor:subdevice name".
    auto chipset = [](int index, const std::string& name, const std::string& ids) {
        return "video.chipset#" + std::to_string(index) + "=" + name + " | " + ids + " " + name;
    };
    EXPECT_EQ(GatherFrom(GatherGpu, FixtureTree("desktop")),
              (std::vector<std::string>{
                  "video.name#0=Intel UHD Graphics 630",
                  chipset(0, "CoffeeLake-S GT2 [UHD Graphics 630]", "8086:3e92 1458:d000"),
                  "video.pnpvendorid#0=8086",
                  "video.pnpdeviceid#0=3e92",
                  "video.pnpsubvendorid#0=1458",
                  "video.pnpsubdeviceid#0=d000",
                  "video.pnpid#0=PCI\\VEN_8086&DEV_3E92&SUBSYS_D0001458&REV_00",
                  "video.nvidia#0=false",
                  "video.ati#0=false",
                  "video.intel#0=true",
                  "video.driver#0=i915",
                  "video.maxresolution#0=1920x1080",
                  "video.name#1=NVIDIA GeForce GTX 1080",
                  chipset(1, "GP104 [GeForce GTX 1080]", "10de:1b80 1458:3702"),
                  "video.pnpvendorid#1=10de",
                  "video.pnpdeviceid#1=1b80",
                  "video.pnpsubvendorid#1=1458",
                  "video.pnpsubdeviceid#1=3702",
                  "video.pnpid#1=PCI\\VEN_10DE&DEV_1B80&SUBSYS_37021458&REV_A1",
                  "video.nvidia#1=true",
                  "video.ati#1=false",
                  "video.intel#1=false",
                  "video.driver#1=nvidia",
                  "video.version#1=535.129.03",
                  "video.nvdriver#1=535.129.03",
                  "port.pcie#1=true",
                  "port.graphics#1=PCI Express x16",
                  "video.maxresolution#1=3840x2160",
                  "video.name#2=AMD/ATI Radeon RX 6800/6800 XT / 6900 XT",
                  chipset(2, "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]", "1002:73bf 1002:0e3a"),
                  "video.pnpvendorid#2=1002",
                  "video.pnpdeviceid#2=73bf",
                  "video.pnpsubvendorid#2=1002",
                  "video.pnpsubdeviceid#2=0e3a",
                  "video.pnpid#2=PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1",
                  "video.nvidia#2=false",
                  "video.ati#2=true",
                  "video.intel#2=false",
                  "video.driver#2=amdgpu",
                  "video.memory#2=16368",
                  "video.dedicatedmemory#2=16368",
                  "video.systemmemory#2=32000",
                  "port.pcie#2=true",
                  "port.graphics#2=PCI Express",
                  "motherboard.pci#0=true",
                  "motherboard.pcie#0=true",
                  "graphics.resolution#0=2560x1440",
                  "graphics.resolution#1=1920x1080",
              }));
}

TEST(GpuSourceTest, ATreeWithoutDisplayControllersReportsNothing) {
    EXPECT_TRUE(GatherFrom(GatherGpu, FixtureTree("arm64")).empty());
}

}  // namespace
}  // namespace kvo::detection
