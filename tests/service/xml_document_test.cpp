// XmlDocument's parser is kept per thread with its dictionary of names: the names of outside
// documents must not pile up in it.
#include "xml_document.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

namespace kvo::service {
namespace {

TEST(XmlDocumentTest, TheNamesOfManyDocumentsAreNotKeptWithoutBound) {
    const auto in_use = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;  // heap and mapped blocks in use
    };
    const XmlDocument warm("<warm/>");
    const std::size_t before = in_use();
    // 100 documents of 200 distinct names of 250 bytes each: 5 MB if the parser kept them all.
    for (int i = 0; i < 100; ++i) {
        std::string text = "<r>";
        for (int j = 0; j < 200; ++j) {
            const std::string number = std::to_string(i * 200 + j);
            text += "<n" + number + std::string(249 - number.size(), 'x') + "/>";
        }
        const XmlDocument xml(text + "</r>");
        ASSERT_EQ(XmlDocument::LocalName(XmlDocument::FirstElement(xml.Root())).size(), 250U);
    }
    EXPECT_LT(in_use() - before, std::size_t{2} << 20);
}

}  // namespace
}  // namespace kvo::service
