// Lets a document that is XML in shape but holds bytes XML forbids (invalid UTF-8, a NUL or
// another control character) be parsed and still give back its texts byte for byte: before
// parsing, each such byte b becomes the private-use character U+10FF00+b, and texts read from the
// tree turn every U+10FFxx back into the byte xx. A carriage return in text or CDATA inside the
// root element is escaped too (the parser would drop it from CR LF). A U+10FFxx already in the
// input has its four bytes escaped the same way, so the mapping is one to one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvo::service {

class XmlByteEscape {
  public:
    // The escaped text, or nothing when the text needs no escape (the common case).
    static std::optional<std::string> Escape(std::string_view text);
    static std::string Unescape(std::string_view text);
};

}  // namespace kvo::service
