#include "codepage/unicode.h"

#include <cstdint>
#include <cstring>

namespace platform::codepage {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The range the second byte of a sequence may take, which rules out overlong forms, surrogates
// and code points above U+10FFFF in one place.
struct Lead {
    int length;
    char32_t bits;
    unsigned char second_low;
    unsigned char second_high;
};

Lead LeadOf(unsigned char byte) {
    if (byte < 0x80) {
        return {1, byte, 0, 0};
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        return {2, byte & 0x1Fu, 0x80, 0xBF};
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return {3, byte & 0x0Fu, static_cast<unsigned char>(byte == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(byte == 0xED ? 0x9F : 0xBF)};
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        return {4, byte & 0x07u, static_cast<unsigned char>(byte == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(byte == 0xF4 ? 0x8F : 0xBF)};
    }
    return {0, 0, 0, 0};
}

// Decodes one sequence at bytes[pos]; advances pos past it, or past its ill-formed part.
char32_t NextCodePoint(std::string_view bytes, std::size_t& pos, bool& invalid) {
    auto first = static_cast<unsigned char>(bytes[pos++]);
    Lead lead = LeadOf(first);
    if (lead.length == 0) {
        invalid = true;
        return kReplacement;
    }
    char32_t code_point = lead.bits;
    for (int i = 1; i < lead.length; ++i) {
        if (pos >= bytes.size()) {
            invalid = true;
            return kReplacement;
        }
        auto byte = static_cast<unsigned char>(bytes[pos]);
        bool fits =
            i == 1 ? byte >= lead.second_low && byte <= lead.second_high : IsContinuation(byte);
        if (!fits) {
            invalid = true;
            return kReplacement;
        }
        code_point = (code_point << 6) | (byte & 0x3Fu);
        ++pos;
    }
    return code_point;
}

char* WriteUtf8(char* out, char32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

char16_t* WriteUtf16(char16_t* out, char32_t code_point) {
    if (code_point < 0x10000) {
        *out++ = static_cast<char16_t>(code_point);
        return out;
    }
    code_point -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (code_point >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    return out;
}

// The code point of the unit at text[i], or of the surrogate pair it starts (then i moves to the
// pair's second unit); an unpaired surrogate stays as it is.
char32_t UnitsCodePoint(std::u16string_view text, std::size_t& i) {
    char32_t unit = text[i];
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        return 0x10000 + ((unit - 0xD800) << 10) + (text[i] - 0xDC00u);
    }
    return unit;
}

// Where the run of ASCII bytes that starts at `pos` ends, looked at eight bytes at a time.
std::size_t AsciiRunEnd(const char* bytes, std::size_t pos, std::size_t size) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (pos + 8 <= size) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + pos, 8);
        if ((word & kHighBits) != 0) {
            break;
        }
        pos += 8;
    }
    while (pos < size && static_cast<unsigned char>(bytes[pos]) < 0x80) {
        ++pos;
    }
    return pos;
}

}  // namespace

std::u16string DecodeUtf8(std::string_view bytes, bool& invalid) {
    // One unit per byte at most: the text is sized once and written in place.
    std::u16string text(bytes.size(), u'\0');
    char16_t* out = text.data();
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t ascii_end = AsciiRunEnd(bytes.data(), pos, bytes.size());
        for (; pos < ascii_end; ++pos) {
            *out++ = static_cast<unsigned char>(bytes[pos]);
        }
        if (pos < bytes.size()) {
            out = WriteUtf16(out, NextCodePoint(bytes, pos, invalid));
        }
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

std::string EncodeUtf8(std::u16string_view text, bool& invalid) {
    // Three bytes per unit at most (a surrogate pair takes four for its two units).
    std::string bytes(text.size() * 3, '\0');
    char* out = bytes.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < 0x80) {
            *out++ = static_cast<char>(text[i]);
            continue;
        }
        char32_t c = UnitsCodePoint(text, i);
        if (IsSurrogate(c)) {
            invalid = true;
            c = kReplacement;
        }
        out = WriteUtf8(out, c);
    }
    bytes.resize(static_cast<std::size_t>(out - bytes.data()));
    return bytes;
}

std::u32string CodePoints(std::u16string_view text) {
    std::u32string points;
    points.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        points.push_back(UnitsCodePoint(text, i));
    }
    return points;
}

void AppendUtf16(std::u16string& out, char32_t code_point) {
    char16_t units[2];
    out.append(units, WriteUtf16(units, code_point));
}

bool IsValidUtf8(std::string_view bytes) {
    bool invalid = false;
    std::size_t pos = 0;
    while (pos < bytes.size() && !invalid) {
        NextCodePoint(bytes, pos, invalid);
    }
    return !invalid;
}

}  // namespace platform::codepage
