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
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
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
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if (!Continuation(byte(i)))
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool non_char = code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF;
    const bool ours = code >= 0x10FF00 && code <= 0x10FFFF;  // escaped too, to stay one to one
    return overlong || surrogate || non_char || ours ? 0 : length;
}

}  // namespace

std::optional<std::string> XmlByteEscape::Escape(std::string_view text) {
    size_t clean = 0;
    while (clean < text.size()) {
        // Printable ASCII is most of any document; only the rest needs a closer look.
        const auto c = static_cast<unsigned char>(text[clean]);
        if (c >= 0x20 && c < 0x80) {
            ++clean;
            continue;
        }
        const size_t length = XmlCharLength(text, clean);
        if (length == 0)
            break;
        clean += length;
    }
    if (clean == text.size())
        return std::nullopt;
    std::string out(text.substr(0, clean));
    out.reserve(text.size() + 16);
    for (size_t at = clean; at < text.size();) {
        const size_t length = XmlCharLength(text, at);
        if (length == 0) {
            AppendEscaped(out, static_cast<unsigned char>(text[at]));
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string XmlByteEscape::Unescape(std::string_view text) {
    if (text.find(static_cast<char>(kLead0)) == std::string_view::npos)
        return std::string(text);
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
