/*
 * Walks an XML text once from left to right, building nothing, and throws as soon as a count
 * passes its limit. Scanner jumps from one '<' to the next, steps over whatever cannot open an
 * element, and hands each start tag to StartTag, which counts elements, depth and attributes. Its
 * methods share the cursor at_, which only moves forward, so the work stays in proportion to the
 * text. Well-formedness is left to the parser.
 */
#include "xml_shape_limit.h"

#include <stdexcept>
#include <string>

namespace kvo::service {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

[[noreturn]] void Refuse(const std::string& what) {
    throw std::runtime_error("Document refused: " + what);
}

// Where the construct opened at `at` ends (past its closing text), or the end of the text.
size_t Skip(std::string_view text, size_t at, std::string_view close) {
    // An unclosed construct is no error here: the returned end of the text makes the scan stop.
    const size_t end = text.find(close, at);
    return end == std::string_view::npos ? text.size() : end + close.size();
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void Run() {
        while ((at_ = text_.find('<', at_)) != std::string_view::npos) {
            const std::string_view rest = text_.substr(at_);
            if (rest.starts_with("<!--")) {
                // The search starts past the opener so that its own dashes can't close it: in
                // "<!-->" the "-->" at offset 2 does not count.
                at_ = Skip(text_, at_ + 4, "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                at_ = Skip(text_, at_ + 9, "]]>");
            } else if (rest.starts_with("<?")) {
                at_ = Skip(text_, at_ + 2, "?>");
            } else if (rest.starts_with("<!")) {
                at_ = Skip(text_, at_ + 2, ">");  // a declaration; the parser refuses a DTD
            } else if (rest.starts_with("</")) {
                // depth_ is unsigned, so a stray end tag at depth 0 must not wrap it round.
                depth_ = depth_ > 0 ? depth_ - 1 : 0;
                at_ = Skip(text_, at_ + 2, ">");
            } else {
                StartTag();
            }
        }
    }

  private:
    size_t NameEnd(size_t from) const {
        size_t end = from;
        while (end < text_.size() && !IsSpace(text_[end]) && text_[end] != '>' &&
               text_[end] != '/' && text_[end] != '=') {
            ++end;
        }
        if (end - from > XmlShapeLimit::kMaxNameBytes) {
            Refuse("a name longer than " + std::to_string(XmlShapeLimit::kMaxNameBytes) + " bytes");
        }
        return end;
    }

    void StartTag() {
        if (++elements_ > XmlShapeLimit::kMaxElements) {
            Refuse("more than " + std::to_string(XmlShapeLimit::kMaxElements) + " elements");
        }
        at_ = NameEnd(at_ + 1);
        size_t attributes = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '>') {
                // Counted at '>' and not at '<', so an element closed by "/>" adds no depth:
                // "<a><b/></a>" peaks at 1.
                if (++depth_ > XmlShapeLimit::kMaxDepth) {
                    Refuse("elements nested deeper than " +
                           std::to_string(XmlShapeLimit::kMaxDepth));
                }
                ++at_;
                return;
            }
            if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '>') {
                at_ += 2;
                return;
            }
            if (c == '"' || c == '\'') {
                // Searches for the same quote that opened the value, so a '>' or the other quote
                // inside it doesn't end the tag.
                at_ = Skip(text_, at_ + 1, std::string_view(&text_[at_], 1));
            } else if (IsSpace(c) || c == '=' || c == '/') {
                ++at_;
            } else {
                // Any name outside quotes counts, xmlns declarations too: <a x="1" xmlns:p="u">
                // has two.
                if (++attributes > XmlShapeLimit::kMaxAttributes) {
                    Refuse("more than " + std::to_string(XmlShapeLimit::kMaxAttributes) +
                           " attributes on one element");
                }
                at_ = std::max(NameEnd(at_), at_ + 1);
            }
        }
    }

    std::string_view text_;
    size_t at_ = 0;
    size_t depth_ = 0;
    size_t elements_ = 0;
};

}  // namespace

void XmlShapeLimit::Check(std::string_view text) {
    Scanner(text).Run();
}

}  // namespace kvo::service
