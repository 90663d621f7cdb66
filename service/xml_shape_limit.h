// A linear look over an XML text before it is parsed, refusing shapes whose parse cost grows
// faster than their size: libxml2 checks an element's attributes against each other (150,000
// attributes on one element take minutes), and deep or vast trees cost memory beyond their bytes.
// Comments, CDATA sections, processing instructions and quoted values are skipped whole.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvo::service {

class XmlShapeLimit {
  public:
    static constexpr size_t kMaxAttributes = 256;  // per element, namespace declarations included
    static constexpr size_t kMaxNameBytes = 256;   // element and attribute names
    static constexpr size_t kMaxDepth = 256;       // libxml2's own limit without XML_PARSE_HUGE
    static constexpr size_t kMaxElements = 200000;

    // Throws std::runtime_error naming the first limit the text crosses.
    static void Check(std::string_view text);
};

}  // namespace kvo::service
