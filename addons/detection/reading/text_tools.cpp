#include "reading/text_tools.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kvo::detection {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits and single dots from `start`, without a trailing dot.
std::string_view DottedRun(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() &&
           (IsDigit(text[end]) || (text[end] == '.' && end + 1 < text.size() &&
                                   IsDigit(text[end + 1]) && text[end - 1] != '.'))) {
        ++end;
    }
    return text.substr(start, end - start);
}

std::vector<std::uint64_t> VersionPieces(std::string_view version) {
    std::vector<std::uint64_t> pieces;
    std::size_t start = 0;
    while (start <= version.size()) {
        std::size_t dot = std::min(version.find('.', start), version.size());
        pieces.push_back(ParseNumber(version.substr(start, dot - start)).value_or(0));
        start = dot + 1;
    }
    return pieces;
}

}  // namespace

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string CollapseBlanks(std::string_view text) {
    std::string out;
    for (char c : Trim(text)) {
        if (!IsBlank(c)) {
            out += c;
        } else if (out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string FindAssignment(std::string_view text, std::string_view key) {
    for (std::string_view line : SplitLines(text)) {
        line = Trim(line);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            std::string_view value = Trim(line.substr(key.size() + 1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
    }
    return {};
}

std::string FindColonField(std::string_view text, std::string_view key) {
    for (std::string_view line : SplitLines(text)) {
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && Trim(line.substr(0, colon)) == key) {
            return std::string(Trim(line.substr(colon + 1)));
        }
    }
    return {};
}

std::optional<std::uint64_t> ParseNumber(std::string_view text, int base) {
    text = Trim(text);
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string LeadingVersion(std::string_view text) {
    text = Trim(text);
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), IsDigit)) {
        text.remove_prefix(colon + 1);
    }
    if (text.empty() || !IsDigit(text.front())) {
        return {};
    }
    return std::string(DottedRun(text, 0));
}

std::string FirstDottedVersion(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsDigit(text[i]) && (i == 0 || !IsDigit(text[i - 1]))) {
            std::string_view run = DottedRun(text, i);
            if (run.find('.') != std::string_view::npos) {
                return std::string(run);
            }
        }
    }
    return {};
}

bool VersionLess(std::string_view a, std::string_view b) {
    return VersionPieces(a) < VersionPieces(b);
}

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t i_end = i;
            std::size_t j_end = j;
            while (i_end < a.size() && IsDigit(a[i_end])) {
                ++i_end;
            }
            while (j_end < b.size() && IsDigit(b[j_end])) {
                ++j_end;
            }
            std::string_view x = std::string_view(a).substr(i, i_end - i);
            std::string_view y = std::string_view(b).substr(j, j_end - j);
            while (x.size() > 1 && x.front() == '0') {
                x.remove_prefix(1);
            }
            while (y.size() > 1 && y.front() == '0') {
                y.remove_prefix(1);
            }
            if (x.size() != y.size()) {
                return x.size() < y.size();
            }
            if (x != y) {
                return x < y;
            }
            i = i_end;
            j = j_end;
        } else if (a[i] != b[j]) {
            return a[i] < b[j];
        } else {
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    return Lower(text).find(Lower(part)) != std::string::npos;
}

std::string Hex4(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
        value >>= 4;
    }
    return out;
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

}  // namespace kvo::detection
