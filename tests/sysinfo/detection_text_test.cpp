#include "sysinfo/detection_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kvo {
namespace {

std::vector<std::string> Ids(std::string_view text, std::size_t* pieces) {
    std::vector<std::string> ids;
    *pieces = DetectionText::Parse(text, [&](ValueRecord&& r) { ids.push_back(r.id); });
    return ids;
}

TEST(DetectionTextTest, SplitsLinesAndKeepsOnlyEightFieldLines) {
    struct Case {
        const char* text;
        std::size_t pieces;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"1\ta\tb\t0\ts\tx\tv\td\r\n2\ta\tb\t0\ts\tx\tv\td\r\n", 5, {"1", "2"}},  // CR LF: 2N + 1
        {"1\ta\tb\t0\ts\tx\tv\td\n2\ta\tb\t0\ts\tx\tv\td\n", 3, {"1", "2"}},      // LF only
        {"1\ta\tb\t0\ts\tx\tv\td\r2\ta\tb\t0\ts\tx\tv\td", 2, {"1", "2"}},        // lone CR, no end
        {"1\ta\tb\t0\ts\tx\tv\td\t\n", 2, {}},                                    // 9 fields
        {"1\ta\tb\t0\ts\tx\tv\n", 2, {}},                                         // 7 fields
        {"\t\t\t\t\t\t\t", 1, {""}},  // eight empty fields are a record with an empty id
        {"", 1, {}},                  // nothing at all is one empty piece
        {"\r\n\r\n", 5, {}},          // blank lines only
        {"no tabs here\n3\ta\tb\t0\ts\tx\tv\td", 2, {"3"}},  // junk line skipped silently
    };
    for (const Case& c : cases) {
        std::size_t pieces = 0;
        EXPECT_EQ(Ids(c.text, &pieces), c.ids) << c.text;
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

TEST(DetectionTextTest, FieldsLandInTheirMembersUntouched) {
    std::vector<ValueRecord> records;
    DetectionText::Parse(" 71223 \tVideo\tPnpVendorId\t1\t 9.5\taux\tAT&T <x>\t'd'",
                         [&](ValueRecord&& r) { records.push_back(std::move(r)); });
    ASSERT_EQ(records.size(), 1u);
    const ValueRecord& r = records[0];
    EXPECT_EQ(r.id, " 71223 ");   // no trimming
    EXPECT_EQ(r.group, "Video");  // no case change
    EXPECT_EQ(r.name, "PnpVendorId");
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(r.score, " 9.5");
    EXPECT_EQ(r.aux, "aux");
    EXPECT_EQ(r.value, "AT&T <x>");
    EXPECT_EQ(r.detail, "'d'");
    EXPECT_EQ(r.cid, "");
}

TEST(DetectionTextTest, IndexConvertsLikeAtol) {
    struct Case {
        const char* field;
        std::int32_t index;
    };
    const Case cases[] = {
        {" 2", 2},                                                  // leading blank skipped
        {"2abc", 2},                                                // digits up to the first letter
        {"abc", 0},                                                 // no digits
        {"", 0},                                                    // empty field
        {"-3", -3},                                                 // negative
        {"+4", 4},                                                  // explicit plus
        {"\v\f 7", 7},                                              // all C white space
        {"- 5", 0},                                                 // sign must touch the digits
        {"007", 7},                                                 // leading zeros
        {"99999999999", std::numeric_limits<std::int32_t>::max()},  // saturates high
        {"-99999999999", std::numeric_limits<std::int32_t>::min()},  // saturates low
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},   // the lowest index itself
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectionText::ToIndex(c.field), c.index) << '"' << c.field << '"';
    }
}

}  // namespace
}  // namespace kvo
