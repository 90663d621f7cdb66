#include "text_escape.h"

#include <gtest/gtest.h>

namespace kvo {
namespace {

struct EscapeCase {
    const char* input;
    const char* expected;
};

TEST(TextEscapeTest, XmlTextEscapesMarkupOnly) {
    const EscapeCase cases[] = {
        {"plain text", "plain text"},                // untouched
        {"AT&T <rev 2>", "AT&amp;T &lt;rev 2&gt;"},  // all three markup characters
        {"Tom's \"PC\"", "Tom's \"PC\""},            // quotes stay in character data
        {"&amp;", "&amp;amp;"},                      // an entity is escaped again
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeXmlText(c.input), c.expected) << c.input;
    }
}

TEST(TextEscapeTest, XmlAttributeEscapesItsDelimiterOnly) {
    std::string apostrophe;
    AppendXmlAttribute(apostrophe, "Tom's \"PC\" & <co>", '\'');
    EXPECT_EQ(apostrophe, "Tom&apos;s \"PC\" &amp; &lt;co&gt;");
    std::string quote;
    AppendXmlAttribute(quote, "Tom's \"PC\"", '"');
    EXPECT_EQ(quote, "Tom's &quot;PC&quot;");
}

TEST(TextEscapeTest, ScriptStringEscapesBackslashFirst) {
    const EscapeCase cases[] = {
        {"plain", "plain"},
        {"Tom's", "Tom\\'s"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"ends in \\", "ends in \\\\"},  // a trailing backslash cannot eat the quote
        {"\\'", "\\\\\\'"},              // backslash escaped before the apostrophe
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeScriptString(c.input), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace kvo
