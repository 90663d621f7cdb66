#include "json_writer.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace kvo::service {

namespace {

// Whether `text` is well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool WellFormedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

// The escape of a byte below 0x20, a quote or a backslash; empty for a byte written as it is.
std::string_view Escape(unsigned char byte) {
    static constexpr const char* kControls[] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
    if (byte < 0x20) {
        return kControls[byte];
    }
    if (byte == '"') {
        return "\\\"";
    }
    if (byte == '\\') {
        return "\\\\";
    }
    return {};
}

}  // namespace

JsonWriter& JsonWriter::String(std::string_view text) {
    if (WellFormedUtf8(text)) {
        out_.push_back('"');
        EscapedUtf8(text);
        out_.push_back('"');
    } else {
        // Rare: the document form's own replacement, so the bytes stay its bytes.
        out_.append(nlohmann::json(std::string(text))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return *this;
}

JsonWriter& JsonWriter::Integer(std::int64_t number) {
    char digits[24];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
    out_.append(digits, result.ptr);
    return *this;
}

void JsonWriter::EscapedUtf8(std::string_view text) {
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view escape = Escape(static_cast<unsigned char>(text[i]));
        if (!escape.empty()) {
            out_.append(text.substr(plain_from, i - plain_from));
            out_.append(escape);
            plain_from = i + 1;
        }
    }
    out_.append(text.substr(plain_from));
}

}  // namespace kvo::service
