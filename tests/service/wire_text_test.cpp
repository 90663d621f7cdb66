#include "wire_text.h"

#include <gtest/gtest.h>

#include "soap_client.h"
#include "text_escape.h"
#include "xml_document.h"

namespace kvo::service {
namespace {

TEST(WireTextTest, TextsSurviveTheClientsFivePassesAndAnXmlReader) {
    const char* texts[] = {
        "plain",
        "&lt; written out",  // an entity name in the text itself must not be decoded
        "&amp;amp;",         // nor a doubly escaped one
        "<tag attr='x'>",    // markup characters
        "\"quoted\" & 'apostrophes'",
    };
    for (const char* text : texts) {
        const std::string document =
            "<t a=\"" + EscapeDocumentText(text) + "\">" + EscapeDocumentText(text) + "</t>";
        const std::string answer = "<R>" + EscapeXmlText(document) + "</R>";
        const std::string decoded = testing::ControlResult(answer, "<R>", "</R>");
        EXPECT_EQ(decoded, document) << text;
        const XmlDocument xml(decoded);
        EXPECT_EQ(XmlDocument::Text(xml.Root()), text);
        EXPECT_EQ(XmlDocument::Attribute(xml.Root(), "a"), text);
    }
}

}  // namespace
}  // namespace kvo::service
