/*
 * Checks that values kept under an id can be read from a groups document or added one by one, and
 * are then found by that id. Find gives the instances of an id in order of arrival, or an empty
 * list for an id without any. Read returns an optional, so text that is no groups document differs
 * from a document that holds no groups.
 */
#include "system_values.h"

#include <gtest/gtest.h>

namespace kvo::analysis {
namespace {

TEST(SystemValuesTest, ReadsGroupsEscapedOrNot) {
    std::optional<SystemValues> values = SystemValues::Read(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><groups>"
        "<group id='71064'><index>0</index><score>75</score><cid>12</cid>"
        "<value>AMD &amp; ATI &lt;x&gt; &#65;</value></group>"
        "<group id='71064'><index>1</index><score></score><value>R&D <bare></value></group>"
        "<group id=\"71063\"><index> 2x</index><score/><value>8192</value></group>"
        "</groups>");
    ASSERT_TRUE(values);
    const std::vector<SystemValue>& video = values->Find("71064");
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0].score, "75");
    EXPECT_EQ(video[0].value, "AMD & ATI <x> A");  // entities decoded
    EXPECT_EQ(video[1].index, 1);
    EXPECT_EQ(video[1].value, "R&D <bare>");  // bare markup characters kept as they are
    ASSERT_EQ(values->Find("71063").size(), 1u);
    // The text is " 2x": the leading blank is skipped and reading stops at the x, which leaves 2.
    EXPECT_EQ(values->Find("71063")[0].index, 2);  // read the way atol reads
    EXPECT_TRUE(values->Find("71060").empty());
}

TEST(SystemValuesTest, NeedsAGroupsDocument) {
    EXPECT_FALSE(SystemValues::Read("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
    EXPECT_FALSE(SystemValues::Read("garbage"));
    EXPECT_FALSE(SystemValues::Read(nullptr));
    ASSERT_TRUE(SystemValues::Read("<?xml version=\"1.0\" encoding=\"utf-8\"?><groups></groups>"));
}

TEST(SystemValuesTest, AddedInstancesAreFoundInOrder) {
    SystemValues values;
    // Index 1 goes in before index 0, with another id between them, so a list sorted by index
    // would put "second" first and fail below.
    values.Add("71064", {1, "75", "first"});
    values.Add("71063", {0, "", "8192"});
    values.Add("71064", {0, "", "second"});
    const std::vector<SystemValue>& video = values.Find("71064");
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0].value, "first");
    EXPECT_EQ(video[0].index, 1);
    EXPECT_EQ(video[1].value, "second");
    EXPECT_EQ(values.Find("71063").at(0).value, "8192");
    EXPECT_TRUE(values.Find("71060").empty());
}

}  // namespace
}  // namespace kvo::analysis
