#include "requirements.h"

#include <gtest/gtest.h>

namespace kvo::analysis {
namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

Requirements Read(const std::string& body) {
    return Requirements::Read((kDeclaration + body).c_str());
}

TEST(RequirementsTest, ReadsTestItemsAndLevels) {
    Requirements requirements = Read(
        "<requirements><test id=\"42\" description=\"Racing &amp; more\">"
        "<item id=\"71063\" name=\"ram.size\">"
        "<min description=\"2 GB\" value=\"2048\"/><opt description=\"8 GB\" value=\"8192\" "
        "op=\"gt\"/>"
        "</item>"
        "<note/>"
        "<item id=\"71064\" name=\"video.name\"><rec description=\"rated\" value=\"50\" "
        "of=\"score\"/></item>"
        "</test></requirements>");

    EXPECT_EQ(requirements.test_id, "42");
    EXPECT_EQ(requirements.description, "Racing & more");
    ASSERT_EQ(requirements.items.size(), 2u);
    const RequiredItem& ram = requirements.items[0];
    EXPECT_EQ(ram.name, "ram.size");
    ASSERT_TRUE(ram.levels[0]);
    EXPECT_FALSE(ram.levels[1]);
    EXPECT_EQ(ram.levels[0]->op, Operator::kGe);  // the default where values are ordered
    EXPECT_EQ(ram.levels[0]->comparand, Comparand::kNumber);
    EXPECT_EQ(ram.levels[2]->op, Operator::kGt);
    // A text value compared by its score is a number.
    const RequiredItem& video = requirements.items[1];
    ASSERT_TRUE(video.levels[1]);
    EXPECT_TRUE(video.levels[1]->of_score);
    EXPECT_EQ(video.levels[1]->comparand, Comparand::kNumber);
}

TEST(RequirementsTest, DeclarationAloneIsATestWithoutRequirements) {
    Requirements requirements = Requirements::Read(kDeclaration);
    EXPECT_EQ(requirements.test_id, "");
    EXPECT_TRUE(requirements.items.empty());
    EXPECT_TRUE(Requirements::Read("").items.empty());
}

std::string OneItem(const std::string& item) {
    return "<requirements><test>" + item + "</test></requirements>";
}

TEST(RequirementsTest, RejectsWhatCannotBeEvaluated) {
    const std::string bad[] = {
        "not xml <<",  // not XML at all
        "<other/>",    // another document
        OneItem("<item id=\"71063\"><min value=\"2048\" op=\"atleast\"/></item>"),  // unknown op
        OneItem("<item id=\"71063\"><min value=\"2 GB\"/></item>"),  // a size that is no number
        OneItem("<item id=\"71264\"><min value=\"true\" op=\"ge\"/></item>"),  // yes/no: no order
        OneItem("<item id=\"71061\"><min value=\"x\" of=\"both\"/></item>"),   // of: value or score
        OneItem("<item name=\"ram.size\"/>"),                                  // no id
        OneItem("<item id=\"71061\"><min value=\"\xFE\xFF\"/></item>"),  // no UTF-8: parser would
                                                                         // overrun
    };
    for (const std::string& body : bad) {
        EXPECT_THROW(Read(body), RequirementsError) << body;
    }
    EXPECT_THROW(Requirements::Read(nullptr), RequirementsError);
    // A declaration that never ends is no empty test.
    EXPECT_THROW(Requirements::Read("<?xml version=\"1.0\" encoding"), RequirementsError);
}

// A fault names the attribute to mend: the op when the kind's own op would take the value.
TEST(RequirementsTest, AFaultNamesTheAttributeAtFault) {
    const struct {
        const char* item;
        const char* value;
        const char* op;
        const char* of;
        const char* attribute;
    } rows[] = {
        {"71063", "lots", "ge", "", "value"},        // a size that is no number
        {"71063", "2048", "contains", "", "op"},     // nothing contains a number
        {"71063", "lots", "contains", "", "value"},  // both wrong: the value first
        {"71094", "true", "lt", "", "op"},           // a yes/no fact has no order
        {"71061", "Ryzen", "atleast", "", "op"},     // no operator
        {"71061", "50", "", "cid", "of"},            // neither value nor score
        {"71061", "high", "", "score", "value"},     // a score is a number
    };
    for (const auto& row : rows) {
        try {
            Requirement::Read(row.item, "", row.value, row.op, row.of);
            ADD_FAILURE() << row.item << " " << row.value << " " << row.op << ": accepted";
        } catch (const RequirementsError& error) {
            EXPECT_EQ(error.attribute(), row.attribute) << error.what();
        }
    }
    EXPECT_EQ(Requirement::Read("71063", "", "2048", "", "").op, Operator::kGe);
    EXPECT_EQ(Requirement::Read("71094", "", "true", "", "").op, Operator::kEq);
}

}  // namespace
}  // namespace kvo::analysis
