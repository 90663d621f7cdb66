/*
 * Cuts the detection text into pieces at its line breaks and turns each well-formed piece into a
 * ValueRecord for the caller's sink. Parse finds the breaks, SplitFields cuts a piece into views,
 * and MakeRecord copies those views into owned strings, with ToIndex reading the number. A piece
 * with the wrong field count is dropped without a report but still counted. No state is kept
 * between calls.
 */
#include "sysinfo/detection_text.h"

#include <array>
#include <limits>
#include <string>

namespace kvo {

namespace {

constexpr std::size_t kFieldCount = 8;

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// White space as the C locale's isspace sees it.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits one piece at every TAB; false unless it holds exactly eight fields.
bool SplitFields(std::string_view piece, std::array<std::string_view, kFieldCount>& fields) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t tab = piece.find('\t', start);
        // Tested before the store, so a ninth field ends the split instead of writing past the
        // array; eight TABs in a piece are one too many.
        if (count == kFieldCount) {
            return false;
        }
        // With no TAB left, npos as the length takes the rest of the piece.
        fields[count++] = piece.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (tab == std::string_view::npos) {
            return count == kFieldCount;
        }
        start = tab + 1;
    }
}

ValueRecord MakeRecord(const std::array<std::string_view, kFieldCount>& f) {
    return ValueRecord{
        .id = std::string(f[0]),
        .group = std::string(f[1]),
        .name = std::string(f[2]),
        .index = DetectionText::ToIndex(f[3]),
        .score = std::string(f[4]),
        .aux = std::string(f[5]),
        .value = std::string(f[6]),
        .detail = std::string(f[7]),
        .cid = {},
    };
}

}  // namespace

std::size_t DetectionText::Parse(std::string_view text, const RecordSink& sink) {
    std::array<std::string_view, kFieldCount> fields;
    std::size_t pieces = 0;
    std::size_t start = 0;
    // Runs one step past the last byte so that the end of the text closes the final piece: "a\r\n"
    // counts 3 and an empty text counts 1.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !IsLineBreak(text[i])) {
            continue;
        }
        ++pieces;
        std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        if (!piece.empty() && SplitFields(piece, fields)) {
            sink(MakeRecord(fields));
        }
    }
    return pieces;
}

std::int32_t DetectionText::ToIndex(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && IsSpace(field[i])) {
        ++i;
    }
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    std::int64_t magnitude = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        // Stopping past 2147483648 keeps the product well inside 64 bits yet lets "-2147483648"
        // through exactly; "4294967296" is added up in full and then clamped to 2147483647.
        if (magnitude <= kMax + 1) {
            magnitude = magnitude * 10 + (field[i] - '0');
        }
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(value > kMax ? kMax : (value < kMin ? kMin : value));
}

}  // namespace kvo
