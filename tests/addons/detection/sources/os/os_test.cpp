#include "sources/os/os.h"

#include <gtest/gtest.h>

#include "sources/fixture_facts.h"

namespace kvo::detection {
namespace {

using testing::FixtureTree;
using testing::GatherFrom;

struct Case {
    const char* tree;
    std::vector<std::string> expected;
};

TEST(OsSourceTest, ReadsOsReleaseAndTheMachineName) {
    const Case cases[] = {
        // PRETTY_NAME and VERSION_ID; 64-bit from the machine name x86_64
        {"desktop",
         {"os.name#0=Debian GNU/Linux 12 (bookworm)", "os.version#0=12", "os.64bit#0=true"}},
        // a rolling release has no version
        {"arm64", {"os.name#0=Arch Linux ARM", "os.64bit#0=true"}},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(GatherFrom(GatherOs, FixtureTree(row.tree)), row.expected) << row.tree;
    }
}

}  // namespace
}  // namespace kvo::detection
