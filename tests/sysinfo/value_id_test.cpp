#include "sysinfo/value_id.h"

#include <gtest/gtest.h>

#include "sysinfo/value_table.h"

namespace kvo {
namespace {

TEST(ValueIDTest, FromPath) {
    struct Case {
        const char* path;
        const char* id;
        const char* group;
        const char* name;
    };
    const Case cases[] = {
        {"video.pnpvendorid", "71223", "video", "pnpvendorid"},
        {"VIDEO.PnpVendorId", "71223", "video", "pnpvendorid"},        // lower-cased before lookup
        {"video#pnpvendorid", "71223", "video", "pnpvendorid"},        // '#' separates too
        {"video.pnpvendorid.extra", "71223", "video", "pnpvendorid"},  // third piece ignored
        {"video..pnpvendorid", "", "video", ""},  // the empty piece is the name
        {"os.csdVersion", "71309", "os", "csdversion"},
        {"foo.bar", "", "foo", "bar"},  // unknown names keep their parts
        {"video", "", "", ""},          // no separator
        {"", "", "", ""},
        {".", "", "", ""},
        {"71223", "71223", "video", "pnpvendorid"},  // an id finds its name
        {"100", "100", "os", "producttype"},
        {"99999", "99999", "", ""},               // unknown id kept whole
        {"7abc.x", "7abc.x", "", ""},             // a leading digit makes the whole path an id
        {"\xC4.N\xC4ME", "", "\xC4", "n\xC4me"},  // only A to Z change case
    };
    for (const Case& c : cases) {
        ValueID value(c.path);
        EXPECT_EQ(value.Id(), c.id) << c.path;
        EXPECT_EQ(value.Group(), c.group) << c.path;
        EXPECT_EQ(value.Name(), c.name) << c.path;
    }
}

TEST(ValueIDTest, FromPartsLowersGroupAndName) {
    ValueID value("71223", "Video", "PnPVendorID");
    EXPECT_EQ(value.Id(), "71223");
    EXPECT_EQ(value.Group(), "video");
    EXPECT_EQ(value.Name(), "pnpvendorid");
    // The copy itself is under test.
    ValueID copy = value;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.GetFullName(), "video.pnpvendorid");
}

TEST(ValueIDTest, EveryTableEntryByNameAndById) {
    for (const ValueEntry& entry : ValueTable()) {
        std::string full_name = std::string(entry.group) + "." + entry.name;
        EXPECT_EQ(ValueID(full_name).Id(), entry.id) << full_name;
        EXPECT_EQ(ValueID(entry.id).GetFullName(), full_name) << entry.id;
    }
}

TEST(ValueIDTest, FullName) {
    EXPECT_EQ(ValueID("99999").GetFullName(), ".");
    EXPECT_EQ(ValueID("video").GetFullName(), ".");
    EXPECT_EQ(ValueID("foo.bar").GetFullName(), "foo.bar");
    EXPECT_EQ(ValueID("71060").GetFullName(), "os.name");
}

}  // namespace
}  // namespace kvo
