/*
 * Checks how catalogue XML is read into tests and scores. The starter texts must read into known
 * entries, and each malformed text in a table must be refused with a std::runtime_error. The last
 * test goes a step further: what ReadTests accepts is written out by RequirementsDocument::Write
 * and read again by the analysis plug-in's Requirements::Read, so both ends must agree on which
 * levels can be judged. The tests share no state, so their order does not matter.
 */
#include "catalogue_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "requirements.h"
#include "requirements_document.h"
#include "starter_catalogue.h"

namespace kvo::service {
namespace {

TEST(CatalogueReaderTest, TheStarterCatalogueReads) {
    const auto tests = CatalogueReader::ReadTests(StarterTests());
    // Asserted rather than expected, because the lines below index tests[0]: a failed ASSERT ends
    // the test here, where a failed EXPECT would go on and read an element that is not there.
    ASSERT_EQ(tests.size(), 3u);
    EXPECT_EQ(tests[0].id, "office-suite");
    ASSERT_FALSE(tests[0].items.empty());
    EXPECT_EQ(tests[0].items[0].id, "71063");
    ASSERT_EQ(tests[0].items[0].levels.size(), 3u);
    EXPECT_EQ(tests[0].items[0].levels[0].level, "min");
    EXPECT_EQ(tests[0].items[0].levels[0].value, "2048");
    EXPECT_EQ(tests[0].items[0].levels[0].op, "ge");
    EXPECT_EQ(tests[0].items[0].levels[0].of, "value");  // the default

    const auto scores = CatalogueReader::ReadScores(StarterScores());
    // The two bounds below only ask for a mixture: at least one gpu entry and at least one of
    // another kind. With no exact figure fixed, scores can be added to the starter catalogue
    // without a change here.
    const auto gpus = std::count_if(scores.begin(), scores.end(),
                                    [](const ScoreEntry& e) { return e.kind == ScoreKind::kGpu; });
    EXPECT_GT(gpus, 0);
    // size() is unsigned and the count is signed, so the cast keeps the comparison between signed
    // numbers.
    EXPECT_LT(gpus, static_cast<long>(scores.size()));
}

TEST(CatalogueReaderTest, MistakesRefuseTheWholeFile) {
    // Wraps one item in an otherwise complete test, so that the item is what the reader has to
    // object to.
    const auto test = [](const std::string& item) {
        return "<tests><test id=\"t\" description=\"d\">" + item + "</test></tests>";
    };
    const struct {
        const char* what;
        std::string text;
        const char* message;  // part of what the refusal says
    } bad_tests[] = {
        {"not XML", "<tests>", ""},
        {"wrong document element", "<scores/>", "must be \"tests\""},
        {"test without id", "<tests><test/></tests>", "needs an id"},
        {"the same test twice", "<tests><test id=\"a\"/><test id=\"a\"/></tests>", "twice"},
        {"item id that is no value id", test("<item id=\"ram.size\"/>"), "is not a value id"},
        {"unknown level", test("<item id=\"71063\"><max value=\"1\" op=\"ge\"/></item>"),
         "unknown level \"max\""},
        {"level given twice",
         test("<item id=\"71063\"><min value=\"1\" op=\"ge\"/><min value=\"2\" "
              "op=\"ge\"/></item>"),
         "level min twice"},
        {"unknown op", test("<item id=\"71063\"><min value=\"1\" op=\"gte\"/></item>"),
         "attribute op: op \"gte\" is no operator"},
        {"unknown of", test("<item id=\"71063\"><min value=\"1\" op=\"ge\" of=\"cid\"/></item>"),
         "attribute of: of \"cid\" is neither value nor score"},
        {"no value", test("<item id=\"71063\"><min op=\"ge\"/></item>"), "has no value"},
    };
    for (const auto& c : bad_tests) {
        // ADD_FAILURE is reached only when ReadTests returns. It records the failure without
        // leaving the loop, so the remaining rows are still tried. An exception of a type other
        // than runtime_error is not caught here and fails the whole test.
        try {
            CatalogueReader::ReadTests(c.text);
            ADD_FAILURE() << c.what << ": imported";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }

    const struct {
        const char* what;
        std::string text;
    } bad_scores[] = {
        {"wrong document element", "<tests/>"},
        {"unknown kind", "<scores><disk pattern=\"x\" score=\"1\" id=\"a\"/></scores>"},
        {"gpu without vendor", "<scores><gpu device=\"1\" score=\"1\" id=\"a\"/></scores>"},
        {"cpu without pattern", "<scores><cpu score=\"1\" id=\"a\"/></scores>"},
        {"entry without score", "<scores><os pattern=\"x\" id=\"a\"/></scores>"},
        {"entry without id", "<scores><os pattern=\"x\" score=\"1\"/></scores>"},
    };
    // Here only the exception's type is checked, not its text. Each row therefore has just the
    // mistake its label names: the gpu row, for example, still has device, score and id.
    for (const auto& c : bad_scores) {
        EXPECT_THROW(CatalogueReader::ReadScores(c.text), std::runtime_error) << c.what;
    }
}

// What imports is what the analysis plug-in judges: each level is read by the plug-in's own
// reader, with the op the value's kind takes (or none, for the kind's default) and a value that
// op can compare. A refusal names the test, the item, the level and the attribute.
TEST(CatalogueReaderTest, LevelsImportExactlyWhenTheAnalysisPluginCanJudgeThem) {
    // The id decides what kind of value the level is judged as: the rows use 71063 for a size,
    // 71094 for a yes/no fact, 71061 for a text and 1 for a version.
    const auto item = [](const std::string& id, const std::string& level) {
        return "<tests><test id=\"t\" description=\"d\"><item id=\"" + id + "\">" + level +
               "</item></test></tests>";
    };
    const struct {
        const char* what;
        std::string text;
        const char* refusal;  // null: imports
    } rows[] = {
        {"a size without op: ge, the kind's default", item("71063", "<min value=\"2048\"/>"),
         nullptr},
        {"a yes/no fact without op: eq", item("71094", "<min value=\"true\"/>"), nullptr},
        {"a text compared by its score", item("71061", "<rec value=\"50\" of=\"score\"/>"),
         nullptr},
        {"a version with its order", item("1", "<min value=\"1.2.3\" op=\"ge\"/>"), nullptr},
        {"a size that is no number", item("71063", "<min value=\"lots\" op=\"ge\"/>"),
         "test \"t\", item 71063, level min, attribute value: value \"lots\" is not a number"},
        {"a size that contains", item("71063", "<min value=\"2048\" op=\"contains\"/>"),
         "test \"t\", item 71063, level min, attribute op: op \"contains\": a number cannot "
         "contain"},
        {"a yes/no fact in order", item("71094", "<opt value=\"true\" op=\"ge\"/>"),
         "item 71094, level opt, attribute op: op \"ge\": a yes/no fact has no order"},
        {"a text in order", item("71061", "<min value=\"Ryzen\" op=\"gt\"/>"),
         "attribute op: op \"gt\": text has no order"},
        {"a version that is none", item("1", "<min value=\"new\"/>"),
         "attribute value: value \"new\" is not a dotted version"},
        {"a score that is no number", item("71061", "<min value=\"high\" of=\"score\"/>"),
         "attribute value: value \"high\" is not a number"},
    };
    // A null refusal means that the row must get through the try block, and any other that it must
    // end in the catch. Each branch first checks that it is the right one for the row.
    for (const auto& row : rows) {
        try {
            const auto tests = CatalogueReader::ReadTests(row.text);
            EXPECT_EQ(row.refusal, nullptr) << row.what << ": imported";
            // The document the service serves for it reads in the plug-in as well.
            EXPECT_NO_THROW(
                analysis::Requirements::Read(RequirementsDocument::Write(tests.at(0)).c_str()))
                << row.what;
        } catch (const std::runtime_error& error) {
            // Must stop the test when refusal is null, since find below would read through the
            // null pointer.
            ASSERT_NE(row.refusal, nullptr) << row.what << ": " << error.what();
            // Searched for as a part of the message: some rows spell out the whole path from test
            // to attribute, others only its end.
            EXPECT_NE(std::string(error.what()).find(row.refusal), std::string::npos)
                << row.what << ": " << error.what();
        }
    }
}

}  // namespace
}  // namespace kvo::service
