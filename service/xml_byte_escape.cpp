#include "xml_byte_escape.h"

#include <cstdint>

namespace kvo::service {

namespace {

// UTF-8 of U+10FF00 + b: F4 8F BC|BD|BE|BF 80+(b & 0x3F).
constexpr unsigned char kLead0 = 0xF4;
constexpr unsigned char kLead1 = 0x8F;

void AppendEscaped(std::string& out, unsigned char byte) {
    out += static_cast<char>(kLead0);
    out += static_cast<char>(kLead1);
    out += static_cast<char>(0xBC | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
}

bool Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at `at` that XML allows, else 0.
size_t XmlCharLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char c = byte(0);
    if (c < 0x80) {
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    }
    size_t length = 0;
    std::uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (!Continuation(byte(i))) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool non_char = code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF;
    const bool ours = code >= 0x10FF00 && code <= 0x10FFFF;  // escaped too, to stay one to one
    return overlong || surrogate || non_char || ours ? 0 : length;
}

// Where in the document a byte stands, as far as a carriage return is concerned: the parser
// turns CR LF into LF in text and CDATA, so there a CR is escaped too; in markup and outside
// the root element it is white space and stays.
class Place {
  public:
    // Moves past the construct starting at `at` if one starts there; returns its length, or 0.
    size_t Enter(std::string_view text, size_t at) {
        const std::string_view rest = text.substr(at);
        if (state_ == State::kText && rest.front() == '<') {
            if (rest.starts_with("<![CDATA[")) {
                return Open(State::kSection, "]]>", 9);
            }
            if (rest.starts_with("<!--")) {
                return Open(State::kSection, "-->", 4, /*keep_cr=*/true);
            }
            if (rest.starts_with("<?")) {
                return Open(State::kSection, "?>", 2, /*keep_cr=*/true);
            }
            closing_ = rest.starts_with("</");
            declaration_ = rest.starts_with("<!");
            state_ = State::kTag;
            return 1;
        }
        if (state_ == State::kTag) {
            if (rest.front() == '"' || rest.front() == '\'') {
                quote_ = rest.front();
                state_ = State::kQuoted;
                return 1;
            }
            if (rest.front() == '>') {
                const bool empty = at > 0 && text[at - 1] == '/';
                if (closing_ && depth_ > 0) {
                    --depth_;
                } else if (!closing_ && !declaration_ && !empty) {
                    ++depth_;
                }
                state_ = State::kText;
                return 1;
            }
        } else if (state_ == State::kQuoted && rest.front() == quote_) {
            state_ = State::kTag;
            return 1;
        } else if (state_ == State::kSection && rest.starts_with(section_end_)) {
            state_ = State::kText;
            return section_end_.size();
        }
        return 0;
    }

    bool KeepsCarriageReturn() const {
        if (state_ == State::kSection) {
            return keep_cr_;
        }
        return state_ != State::kText || depth_ == 0;
    }

  private:
    enum class State { kText, kTag, kQuoted, kSection };

    size_t Open(State state, std::string_view end, size_t length, bool keep_cr = false) {
        state_ = state;
        section_end_ = end;
        keep_cr_ = keep_cr || depth_ == 0;
        return length;
    }

    State state_ = State::kText;
    std::string_view section_end_;
    char quote_ = 0;
    bool closing_ = false;
    bool declaration_ = false;
    bool keep_cr_ = true;
    size_t depth_ = 0;
};

// Whether every byte stands in any place as it is: well-formed UTF-8 of characters XML allows
// and no carriage return (the only byte whose escape depends on its place).
bool NeedsNoEscape(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if ((c >= 0x20 && c < 0x80) || c == '\t' || c == '\n') {
            ++at;
            continue;
        }
        const size_t length = c >= 0x80 ? XmlCharLength(text, at) : 0;
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

std::optional<std::string> XmlByteEscape::Escape(std::string_view text) {
    if (NeedsNoEscape(text)) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    Place place;
    const auto copy = [&](size_t from, size_t length) {
        if (out) {
            out->append(text.substr(from, length));
        }
    };
    for (size_t at = 0; at < text.size();) {
        if (const size_t markup = place.Enter(text, at)) {
            copy(at, markup);
            at += markup;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[at]);
        // Printable ASCII is most of any document; only the rest needs a closer look.
        const size_t length = c >= 0x20 && c < 0x80 ? 1 : XmlCharLength(text, at);
        if (length > 0 && (c != '\r' || place.KeepsCarriageReturn())) {
            copy(at, length);
            at += length;
            continue;
        }
        if (!out) {
            out.emplace(text.substr(0, at));
            out->reserve(text.size() + 16);
        }
        AppendEscaped(*out, c);
        ++at;
    }
    return out;
}

std::string XmlByteEscape::Unescape(std::string_view text) {
    if (text.find(static_cast<char>(kLead0)) == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        const auto c = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
        if (c(0) == kLead0 && at + 3 < text.size() && c(1) == kLead1 && (c(2) & 0xFC) == 0xBC) {
            out += static_cast<char>(((c(2) & 0x03) << 6) | (c(3) & 0x3F));
            at += 3;
        } else {
            out += text[at];
        }
    }
    return out;
}

}  // namespace kvo::service
