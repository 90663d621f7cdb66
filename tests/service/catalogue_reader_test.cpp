#include "catalogue_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "starter_catalogue.h"

namespace kvo::service {
namespace {

TEST(CatalogueReaderTest, TheStarterCatalogueReads) {
    const auto tests = CatalogueReader::ReadTests(StarterTests());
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
    const auto gpus = std::count_if(scores.begin(), scores.end(),
                                    [](const ScoreEntry& e) { return e.kind == ScoreKind::kGpu; });
    EXPECT_GT(gpus, 0);
    EXPECT_LT(gpus, static_cast<long>(scores.size()));
}

TEST(CatalogueReaderTest, MistakesRefuseTheWholeFile) {
    const auto test = [](const std::string& item) {
        return "<tests><test id=\"t\" description=\"d\">" + item + "</test></tests>";
    };
    const struct {
        const char* what;
        std::string text;
    } bad_tests[] = {
        {"not XML", "<tests>"},
        {"wrong document element", "<scores/>"},
        {"test without id", "<tests><test/></tests>"},
        {"the same test twice", "<tests><test id=\"a\"/><test id=\"a\"/></tests>"},
        {"item id that is no value id", test("<item id=\"ram.size\"/>")},
        {"unknown level", test("<item id=\"1\"><max value=\"1\" op=\"ge\"/></item>")},
        {"level given twice",
         test("<item id=\"1\"><min value=\"1\" op=\"ge\"/><min value=\"2\" op=\"ge\"/></item>")},
        {"unknown op", test("<item id=\"1\"><min value=\"1\" op=\"gte\"/></item>")},
        {"unknown of", test("<item id=\"1\"><min value=\"1\" op=\"ge\" of=\"cid\"/></item>")},
        {"no value", test("<item id=\"1\"><min op=\"ge\"/></item>")},
    };
    for (const auto& c : bad_tests) {
        EXPECT_THROW(CatalogueReader::ReadTests(c.text), std::runtime_error) << c.what;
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
    for (const auto& c : bad_scores) {
        EXPECT_THROW(CatalogueReader::ReadScores(c.text), std::runtime_error) << c.what;
    }
}

}  // namespace
}  // namespace kvo::service
