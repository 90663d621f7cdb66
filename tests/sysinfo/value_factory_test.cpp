/*
 * Checks that ValueFactory translates a group and name to an id and an id back to its full name,
 * using the same rows for both directions. Lookups that find nothing answer an empty text instead
 * of raising.
 */
#include "sysinfo/value_factory.h"

#include <gtest/gtest.h>

#include <string>

namespace kvo {
namespace {

TEST(ValueFactoryTest, TranslatesBothWays) {
    ValueFactory& factory = ValueFactory::Instance();
    struct Case {
        const char* id;
        const char* group;
        const char* name;
    };
    // The ids other parts of the control use by number, and the low ids of the table.
    const Case cases[] = {
        {"71060", "os", "name"},
        {"71061", "cpu", "name"},
        {"71064", "video", "name"},
        {"71105", "video", "chipset"},
        {"71223", "video", "pnpvendorid"},
        {"71224", "video", "pnpdeviceid"},
        {"71264", "os", "64bit"},
        {"100", "os", "producttype"},
        {"101", "os", "minorversion"},
        {"1", "bios", "version"},
        {"2", "bios", "name"},
    };
    for (const Case& c : cases) {
        // GetID takes the group and name as two arguments, while GetName answers them joined by a
        // dot, so 71060 gives "os.name".
        EXPECT_EQ(factory.GetID(c.group, c.name), c.id);
        EXPECT_EQ(factory.GetName(c.id), std::string(c.group) + "." + c.name);
    }
    EXPECT_EQ(factory.GetID("OS", "name"), "") << "comparison is byte-wise";
    EXPECT_EQ(factory.GetID("os", ""), "");
    EXPECT_EQ(factory.GetName(""), "");
    EXPECT_EQ(factory.GetName("071060"), "") << "ids are texts, not numbers";
}

}  // namespace
}  // namespace kvo
