/*
 * Checks the text generated for the vocabulary of values and its place in a document. The section
 * is compared with the table of values it is built from, so a new value is covered without a
 * change here. The document tests then use that same section as the expected replacement for a
 * marker line in a template.
 */
#include "records_document.h"

#include <gtest/gtest.h>
#include <kvo/values.h>

#include <stdexcept>
#include <string>

namespace kvo::records_doc {
namespace {

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Goes on one character after each hit, so overlapping matches count too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(RecordsDocumentTest, ListsEveryValueOnceWithKindUnitFixAndDescription) {
    const std::string section = VocabularySection();
    for (const values::Value& value : values::kAll) {
        const std::string row_start = "| " + std::string(value.id) + " | " +
                                      std::string(value.group) + "." + std::string(value.name) +
                                      " | ";
        // The separators on both sides make id and name match whole cells, so a longer id or name
        // cannot stand in for a shorter one.
        EXPECT_EQ(Count(section, row_start), 1u) << row_start;
        EXPECT_FALSE(value.description.empty()) << row_start;
    }
    EXPECT_NE(section.find("| 71063 | ram.size | SIZE (MB) | part | Installed memory |\n"),
              std::string::npos);
    EXPECT_NE(section.find("| 71264 | os.64bit | FLAG | replace | "), std::string::npos);
    EXPECT_NE(section.find("| 71061 | cpu.name | TEXT | "), std::string::npos);
}

TEST(RecordsDocumentTest, PutsTheVocabularyAtTheMarkerLineAndKeepsTheRest) {
    // The marker's own line break goes with it; the blank line after it stays.
    EXPECT_EQ(RecordsDocument("# Head\n\n@VOCABULARY@\n\n## Tail\n"),
              "# Head\n\n" + VocabularySection() + "\n## Tail\n");
    EXPECT_EQ(RecordsDocument("@VOCABULARY@\n"), VocabularySection());
}

TEST(RecordsDocumentTest, RefusesATemplateWithoutExactlyOneMarkerLine) {
    const char* bad[] = {
        "# Head\n",                      // no marker
        "@VOCABULARY@\n@VOCABULARY@\n",  // twice
        "see @VOCABULARY@ here\n",       // not a line of its own
    };
    for (const char* text : bad) {
        EXPECT_THROW(RecordsDocument(text), std::runtime_error) << text;
    }
}

}  // namespace
}  // namespace kvo::records_doc
