// The look before parsing: each bound at its limit passes and one past it is refused, and what
// only looks like markup (quoted values, comments, CDATA) is not counted.
#include "xml_shape_limit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kvo::service {
namespace {

std::string Attributes(size_t count) {
    std::string element = "<e";
    for (size_t i = 0; i < count; ++i) {
        element += " a" + std::to_string(i) + "='v'";
    }
    return element + "/>";
}

// All opening tags come first, so the deepest point is exactly depth: 2 gives <n><n></n></n>.
std::string Nested(size_t depth) {
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) {
        open += "<n>";
        close += "</n>";
    }
    return open + close;
}

std::string Elements(size_t count) {
    std::string text = "<r>";
    for (size_t i = 1; i < count; ++i) {
        text += "<i/>";
    }
    return text + "</r>";
}

struct ShapeCase {
    const char* what;
    std::string text;
    bool refused;
};

TEST(XmlShapeLimitTest, EachBoundHoldsAtItsLimitAndRefusesOnePast) {
    using L = XmlShapeLimit;
    const std::string long_name(L::kMaxNameBytes, 'n');
    // The substr calls splice generated attributes into another start tag: substr(2) drops "<e"
    // and substr(3) also drops the blank. With xmlns:x added to kMaxAttributes others, the element
    // is one over. The quoted-value case has a plus kMaxAttributes - 1 others, exactly the limit,
    // so counting b or c inside the quotes would wrongly refuse it.
    const std::vector<ShapeCase> cases = {
        {"attributes at the limit", Attributes(L::kMaxAttributes), false},
        {"one attribute more", Attributes(L::kMaxAttributes + 1), true},
        {"namespace declarations count as attributes",
         "<e xmlns:x='u'" + Attributes(L::kMaxAttributes).substr(2), true},
        {"nesting at the limit", Nested(L::kMaxDepth), false},
        {"one level deeper", Nested(L::kMaxDepth + 1), true},
        {"siblings do not nest", Elements(1000), false},
        {"elements at the limit", Elements(L::kMaxElements), false},
        {"one element more", Elements(L::kMaxElements + 1), true},
        {"a name at the limit", "<" + long_name + "/>", false},
        {"a longer name", "<" + long_name + "x/>", true},
        {"a longer attribute name", "<e " + long_name + "x='1'/>", true},
        {"markup inside a quoted value is text",
         "<e a='<b c=1 d=2>' " + Attributes(L::kMaxAttributes - 1).substr(3), false},
        {"markup inside comments and CDATA is text",
         "<r><!--" + Attributes(300) + "--><![CDATA[" + Attributes(300) + "]]></r>", false},
    };
    for (const auto& c : cases) {
        // Neither expectation below carries a message, so this is what names the failing case.
        SCOPED_TRACE(c.what);
        if (c.refused) {
            EXPECT_THROW(XmlShapeLimit::Check(c.text), std::runtime_error);
        } else {
            EXPECT_NO_THROW(XmlShapeLimit::Check(c.text));
        }
    }
}

}  // namespace
}  // namespace kvo::service
