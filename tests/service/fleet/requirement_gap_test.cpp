// How far a value is from a requirement it fails, in the words and unit the what-if answers.
#include "requirement_gap.h"

#include <gtest/gtest.h>

namespace kvo::service {
namespace {

TEST(RequirementGapTest, SaysHowFarOffEachKindOfValueIs) {
    const struct {
        const char* id;
        const char* value;  // required
        const char* op;
        const char* of;
        const char* found;
        const char* needs;
    } cases[] = {
        {"71063", "12288", "ge", "", "4096", "needs 8,192 MB more"},         // memory in its unit
        {"71254", "4", "ge", "", "2", "needs 2 more"},                       // a count has none
        {"71062", "3000", "gt", "", "2400", "needs over 600 MHz more"},      // past, not up to
        {"71075", "1000000", "le", "", "1500000", "needs 500,000 MB less"},  // at most
        {"71063", "8192", "eq", "", "4096", "needs 8,192 MB, has 4096"},     // exactly
        {"71072", "10", "ge", "", "6.1", "needs at least 10, has 6.1"},      // a version
        {"71061", "Intel", "contains", "", "AMD Ryzen 5",
         "needs one containing \"Intel\", has \"AMD Ryzen 5\""},        // a text
        {"71264", "true", "eq", "", "false", "needs true, has false"},  // a fact
        {"71105", "80", "ge", "score", "GP104",
         "needs a score of at least 80"},                                 // not of the value
        {"71063", "4096", "ge", "", "", "needs \"4096\", not detected"},  // nothing found
    };
    for (const auto& c : cases) {
        const auto requirement = analysis::Requirement::Read(c.id, "", c.value, c.op, c.of);
        EXPECT_EQ(RequirementGap::Needs(c.id, requirement, c.found), c.needs)
            << c.id << " " << c.op;
    }
}

TEST(RequirementGapTest, ClassesValuesByTheirFix) {
    EXPECT_EQ(RequirementGap::FixOf("71063"), KVO_FIX_PART);     // ram.size
    EXPECT_EQ(RequirementGap::FixOf("71076"), KVO_FIX_PART);     // harddrive.free
    EXPECT_EQ(RequirementGap::FixOf("71214"), KVO_FIX_SETTING);  // graphics.resolution
    EXPECT_EQ(RequirementGap::FixOf("71061"), KVO_FIX_REPLACE);  // cpu.name
    EXPECT_EQ(RequirementGap::FixOf("71264"), KVO_FIX_REPLACE);  // os.64bit
    EXPECT_EQ(RequirementGap::FixOf("99999"), KVO_FIX_REPLACE);  // not in the vocabulary
}

TEST(RequirementGapTest, GroupsThousands) {
    EXPECT_EQ(RequirementGap::Grouped(8192), "8,192");
    EXPECT_EQ(RequirementGap::Grouped(999), "999");
    EXPECT_EQ(RequirementGap::Grouped(1234567), "1,234,567");
    EXPECT_EQ(RequirementGap::Grouped(1.5), "1.5");
    EXPECT_EQ(RequirementGap::Grouped(-2048), "-2,048");
}

}  // namespace
}  // namespace kvo::service
