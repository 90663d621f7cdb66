#include "xml_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace kvo {
namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Where the cursor stands, told by the "n" attribute every element of the fixtures carries.
std::string At(const XMLParser& parser) {
    return parser.GetAttribute("n");
}

TEST(XMLParserTest, FindElementLooksAtChildrenOnlyAndFindNextAtSiblingsOnly) {
    XMLParser parser(kDeclaration + "<a n='a'><b n='b1'/><c n='c'><b n='b2'/></c></a>");
    ASSERT_TRUE(parser.FindElement("a"));
    ASSERT_TRUE(parser.FindElement("b"));
    EXPECT_EQ(At(parser), "b1") << "the first b in document order";
    parser.SetBookmark("b");
    EXPECT_FALSE(parser.FindElement("b")) << "the empty b has no children";
    EXPECT_EQ(At(parser), "b1") << "a failed search leaves the cursor";
    EXPECT_FALSE(parser.FindNextElement("b")) << "the inner b is no sibling";
    EXPECT_EQ(At(parser), "b1");
    EXPECT_TRUE(parser.FindNextElement("c"));
    EXPECT_EQ(At(parser), "c");
    parser.GoToBookmark("b");
    EXPECT_EQ(At(parser), "b1");
}

TEST(XMLParserTest, NamesMatchExactlyAndOnlyElements) {
    XMLParser parser(kDeclaration + "<a n='a'>item<Item n='upper'/><!-- item --><item n='x'/></a>");
    ASSERT_TRUE(parser.FindElement("a"));
    ASSERT_TRUE(parser.FindElement("item"));
    EXPECT_EQ(At(parser), "x") << "case-sensitive; text and comments are skipped";
}

TEST(XMLParserTest, WithoutDeclarationTheDocumentElementIsTheRoot) {
    XMLParser parser("<system n='s'><os n='os'/></system>");
    EXPECT_FALSE(parser.FindElement("system"));
    EXPECT_TRUE(parser.FindElement("os"));
    EXPECT_EQ(At(parser), "os");
}

TEST(XMLParserTest, GetTextReturnsTheFirstChildAsWritten) {
    struct Case {
        const char* element;
        const char* text;
    };
    const Case cases[] = {
        {"<v>5</v>", "5"},                          // plain content
        {"<v/>", ""},                               // empty-element tag
        {"<v></v>", ""},                            // start tag directly followed by its end tag
        {"<v> two words </v>", " two words "},      // white space kept on both sides
        {"<v>\r\n\t</v>", "\r\n\t"},                // white space alone is text too, CR kept
        {"<v>AT&amp;T &lt;1&gt;</v>", "AT&T <1>"},  // entities decoded
        {"<v><w>inner</w>tail</v>", ""},            // first child is an element: no text
        {"<v>caf\xC3\xA9</v>", "caf\xC3\xA9"},      // UTF-8 passes unchanged
    };
    for (const Case& c : cases) {
        XMLParser parser(kDeclaration + c.element);
        ASSERT_TRUE(parser.FindElement("v")) << c.element;
        EXPECT_EQ(parser.GetText(), c.text) << c.element;
    }
}

TEST(XMLParserTest, GetAttribute) {
    XMLParser parser(kDeclaration + "<v id='71223' name=\"a &quot;b&quot; &amp; c\" empty=''/>");
    ASSERT_TRUE(parser.FindElement("v"));
    EXPECT_EQ(parser.GetAttribute("id"), "71223");
    EXPECT_EQ(parser.GetAttribute("name"), "a \"b\" & c");
    EXPECT_EQ(parser.GetAttribute("empty"), "");
    EXPECT_EQ(parser.GetAttribute("ID"), "") << "names are case-sensitive";
    EXPECT_EQ(parser.GetAttribute("missing"), "");
}

TEST(XMLParserTest, ReadsStayAtTheCursorAfterAFailedSearch) {
    XMLParser parser(kDeclaration + "<r><v n='v'>7</v></r>");
    ASSERT_TRUE(parser.FindElement("r"));
    ASSERT_TRUE(parser.FindElement("v"));
    EXPECT_FALSE(parser.FindElement("missing"));
    EXPECT_FALSE(parser.FindNextElement("missing"));
    EXPECT_EQ(parser.GetText(), "7");
    EXPECT_EQ(At(parser), "v");
}

TEST(XMLParserTest, BookmarksReplaceAndUnknownNamesLeaveTheCursor) {
    XMLParser parser(kDeclaration + "<r n='r'><i n='1'/><i n='2'/></r>");
    ASSERT_TRUE(parser.FindElement("r"));
    parser.SetBookmark("mark");
    ASSERT_TRUE(parser.FindElement("i"));
    parser.SetBookmark("mark");
    ASSERT_TRUE(parser.FindNextElement("i"));
    EXPECT_EQ(At(parser), "2");
    parser.GoToBookmark("never set");
    EXPECT_EQ(At(parser), "2");
    parser.GoToBookmark("mark");
    EXPECT_EQ(At(parser), "1") << "the later bookmark replaced the earlier";
}

TEST(XMLParserTest, ListOfItemsInTheCallersPattern) {
    XMLParser parser(kDeclaration +
                     "<system><item id='1'><score>10</score><cid>a</cid></item>\n"
                     "<other/><item id='2'><cid>b</cid><score>20</score></item></system>");
    ASSERT_TRUE(parser.FindElement("system"));
    std::string seen;
    for (bool found = parser.FindElement("item"); found; found = parser.FindNextElement("item")) {
        parser.SetBookmark("item");
        seen += parser.GetAttribute("id") + ":";
        for (const char* child : {"score", "cid"}) {
            if (parser.FindElement(child)) {
                seen += parser.GetText() + ",";
            }
            parser.GoToBookmark("item");
        }
    }
    EXPECT_EQ(seen, "1:10,a,2:20,b,");
}

TEST(XMLParserTest, UnparsableTextIsTheEmptyDocument) {
    XMLParser parser(kDeclaration + "<a><b></a>");
    EXPECT_FALSE(parser.FindElement("a"));
    EXPECT_FALSE(parser.FindNextElement("a"));
    parser.GoToBookmark("none");
    parser.SetBookmark("none");
    EXPECT_EQ(parser.GetText(), "");
    EXPECT_EQ(parser.GetAttribute("n"), "");
}

std::string Nested(int levels) {
    std::string text = kDeclaration;
    for (int i = 0; i < levels; ++i) {
        text += "<a>";
    }
    for (int i = 0; i < levels; ++i) {
        text += "</a>";
    }
    return text;
}

TEST(XMLParserTest, DeepNestingParsesAndFreesWithoutExhaustingTheStack) {
    const int levels = 100000;
    XMLParser parser(Nested(levels));
    int reached = 0;
    while (parser.FindElement("a")) {
        ++reached;
    }
    EXPECT_EQ(reached, levels);
}

// Each text either gives a tree in which `find` is a child of the root, or the empty document.
// The ASan build also proves that nothing is read out of bounds and nothing is lost.
TEST(XMLParserTest, HostileTextEitherParsesOrIsEmpty) {
    std::string big = kDeclaration + "<list>";
    while (big.size() < 4 * 1024 * 1024) {
        big += "<item id='12345'>some text &amp; more</item>";
    }
    big += "</list>";
    const std::string nul(1, '\0');
    struct Case {
        std::string text;
        const char* find;
        bool parses;
    };
    const Case cases[] = {
        {big, "list", true},                                  // megabytes
        {kDeclaration + "<a>\xFF\xFE<b/></a>", "a", false},   // byte-order mark bytes
        {kDeclaration + "<a>\xFE\xFF</a>", "a", false},       // the other order
        {kDeclaration + "<a>x</a>" + nul + "<b", "a", true},  // a NUL ends the text
        {kDeclaration + "<a>" + nul + "</a>", "a", false},    // ... here leaving it open
        {kDeclaration + "<a>&unknown;</a>", "a", false},      // undefined entity
        {kDeclaration + "<a b='\xC3", "a", false},            // cut inside a sequence
        {kDeclaration + "<a/>text<b/>", "b", true},           // later nodes: declaration's
        {kDeclaration + "<a></a></?xml version=\"1.0\"?><b/>", "a", false},  // closing it
        {"<r><a/></r> trailing text", "a", true},  // text after the root dropped
        {"<r b><a/></r>", "a", false},             // attribute without value, the library loses it
        {"<r></r>text<b/>", "b", false},           // a second root; the text before it was lost
        {"<!-- c --><r><a/></r>", "a", false},     // a comment is a first root too
        {"\xEF\xBB\xBF" + kDeclaration + "<r/>", "r", true},  // a UTF-8 byte-order mark
        {" <r><a/></r>", "a", false},                         // must start with '<'
        {"<r><a/>", "a", false},                              // left open
        {"<r/></holder>x<y>z</y>", "r", false},               // closing a node above the root
        {"<r/></parsed>x<y>z</y>", "r", false},
        {"", "a", false},  // nothing at all
    };
    for (const Case& c : cases) {
        XMLParser parser(c.text);
        EXPECT_EQ(parser.FindElement(c.find), c.parses) << c.text.substr(0, 60);
    }
}

}  // namespace
}  // namespace kvo
