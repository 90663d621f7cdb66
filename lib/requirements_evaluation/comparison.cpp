/*
 * Turns an operator name, a required value and a found value into a verdict with a score. Compare
 * runs Check first, so once that passes the required value is known to parse and can be
 * dereferenced without another test. The parsers give nullopt for text that is not wholly of their
 * kind; Compare reports that as Unknown for a found value, and Check as a reason for a required
 * one. Numbers, versions and resolution sides are reduced to an order of -1, 0 or 1 that Holds
 * tests against the operator, while flags and text are matched directly. Nothing is kept between
 * calls.
 */
#include "comparison.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace kvo::analysis {

namespace {

// Names are lowercase because ParseOperator lowers its input before matching. The stated size must
// equal the number of rows: a row too few would leave an entry with an empty name, which an empty
// text would match.
constexpr std::array<std::pair<std::string_view, Operator>, 7> kOperators = {{
    {"ge", Operator::kGe},
    {"gt", Operator::kGt},
    {"le", Operator::kLe},
    {"lt", Operator::kLt},
    {"eq", Operator::kEq},
    {"ne", Operator::kNe},
    {"contains", Operator::kContains},
}};

std::string_view Trim(std::string_view text) {
    // The cast to unsigned char is needed because isspace is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Lower(std::string_view text) {
    std::string out(Trim(text));
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The whole trimmed text must be one number, so "8 GB" gives nullopt while "1e3" is 1000.
// from_chars ignores the locale and takes no leading "+". It does read "inf" and "nan", which the
// isfinite test turns away, so Order and Nearness get finite values.
std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<unsigned long long>> ParseVersion(std::string_view text) {
    text = Trim(text);
    std::vector<unsigned long long> pieces;
    std::size_t start = 0;
    while (true) {
        // find gives npos after the last dot, and min turns that into the text's end, so the last
        // piece is cut like the others. For "1." the second piece is empty and the text is
        // refused, as are "1..2" and a piece too large for unsigned long long.
        std::size_t dot = std::min(text.find('.', start), text.size());
        std::string_view piece = text.substr(start, dot - start);
        unsigned long long value = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) {
            return std::nullopt;
        }
        pieces.push_back(value);
        if (dot == text.size()) {
            return pieces;
        }
        start = dot + 1;
    }
}

struct Resolution {
    double width;
    double height;
};

std::optional<Resolution> ParseResolution(std::string_view text) {
    text = Trim(text);
    // The split is at the first x, and ParseNumber trims both halves, so "1920 x 1080" is read. In
    // "1920x1080x32" the second half is "1080x32", which is no number, so the text is refused.
    std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<double> width = ParseNumber(text.substr(0, x));
    std::optional<double> height = ParseNumber(text.substr(x + 1));
    if (!width || !height || *width <= 0 || *height <= 0) {
        return std::nullopt;
    }
    return Resolution{*width, *height};
}

std::optional<bool> ParseFlag(std::string_view text) {
    std::string lower = Lower(text);
    if (lower == "true") {
        return true;
    }
    if (lower == "false") {
        return false;
    }
    return std::nullopt;
}

// Compares two ordered things (-1, 0, 1) under an ordering operator.
bool Holds(Operator op, int order) {
    switch (op) {
        case Operator::kGe:
            return order >= 0;
        case Operator::kGt:
            return order > 0;
        case Operator::kLe:
            return order <= 0;
        case Operator::kLt:
            return order < 0;
        case Operator::kEq:
            return order == 0;
        case Operator::kNe:
            return order != 0;
        case Operator::kContains:
            return false;
    }
    return false;
}

// NaN would come out as equal to everything here, so callers pass values that ParseNumber has
// found finite.
int Order(double a, double b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// How near a failed bound comes: found/required for a lower bound, required/found for an upper
// one, as a whole percentage below 100. Equality has no nearness.
int Nearness(Operator op, double found, double required) {
    double ratio = 0;
    // The tests for a positive divisor prevent a division by zero; a bound they exclude scores 0.
    // With "ge", 6 found for 8 required gives 0.75 and so 75; with "le", 10 found for 8 required
    // gives 80.
    if ((op == Operator::kGe || op == Operator::kGt) && required > 0) {
        ratio = found / required;
    } else if ((op == Operator::kLe || op == Operator::kLt) && found > 0) {
        ratio = required / found;
    }
    // Clamping comes before the cast, so a huge ratio cannot overflow the int and a negative one
    // becomes 0. The cap of 99 matters for "gt" and "lt": 8 found where more than 8 is required
    // has ratio 1, yet scores 99 because it failed.
    return static_cast<int>(std::clamp(std::floor(ratio * 100), 0.0, 99.0));
}

// A pass scores 100 whatever the nearness, so callers can compute the nearness without first
// asking whether the comparison passed.
Outcome Judge(bool passed, int nearness) {
    return passed ? Outcome{"Pass", 100} : Outcome{"Fail", nearness};
}

const Outcome kUnknown{"Unknown", 0};

bool IsOrdering(Operator op) {
    return op == Operator::kGe || op == Operator::kGt || op == Operator::kLe || op == Operator::kLt;
}

}  // namespace

std::optional<Operator> Comparison::ParseOperator(std::string_view text) {
    std::string lower = Lower(text);
    for (const auto& [name, op] : kOperators) {
        if (lower == name) {
            return op;
        }
    }
    return std::nullopt;
}

Comparand Comparison::ComparandOf(ValueKind kind) {
    switch (kind) {
        case ValueKind::kSize:
        case ValueKind::kCount:
        case ValueKind::kSpeed:
            return Comparand::kNumber;
        case ValueKind::kVersion:
            return Comparand::kVersion;
        case ValueKind::kResolution:
            return Comparand::kResolution;
        case ValueKind::kFlag:
            return Comparand::kFlag;
        case ValueKind::kText:
            return Comparand::kText;
    }
    return Comparand::kText;
}

// Requirement::Read relies on this being an operator Check accepts for the comparand: it retries a
// refused value with it to learn whether the operator or the value is at fault.
Operator Comparison::DefaultOperator(Comparand comparand) {
    return comparand == Comparand::kFlag || comparand == Comparand::kText ? Operator::kEq
                                                                          : Operator::kGe;
}

// The operator is tested before the value, so a bad operator is reported even when the value is
// bad too. Requirement::Read puts the returned text into its message, as in: value "abc" is not a
// number.
std::string Comparison::Check(Comparand comparand, Operator op, std::string_view required) {
    switch (comparand) {
        case Comparand::kNumber:
            if (op == Operator::kContains) {
                return "a number cannot contain";
            }
            return ParseNumber(required) ? "" : "not a number";
        case Comparand::kVersion:
            if (op == Operator::kContains) {
                return "a version cannot contain";
            }
            return ParseVersion(required) ? "" : "not a dotted version";
        case Comparand::kResolution:
            if (op == Operator::kContains) {
                return "a resolution cannot contain";
            }
            return ParseResolution(required) ? "" : "not WIDTHxHEIGHT";
        case Comparand::kFlag:
            if (op != Operator::kEq && op != Operator::kNe) {
                return "a yes/no fact has no order";
            }
            return ParseFlag(required) ? "" : "not true or false";
        case Comparand::kText:
            // The required text itself is not examined, so an empty one is accepted.
            return IsOrdering(op) ? "text has no order" : "";
    }
    return "unknown kind";
}

Outcome Comparison::Compare(Comparand comparand, std::string_view found, Operator op,
                            std::string_view required) {
    // A blank found value is Unknown for text too, not a Fail against the required text.
    if (!Check(comparand, op, required).empty() || Trim(found).empty()) {
        return kUnknown;
    }
    switch (comparand) {
        case Comparand::kNumber: {
            std::optional<double> have = ParseNumber(found);
            double want = *ParseNumber(required);
            if (!have) {
                return kUnknown;
            }
            return Judge(Holds(op, Order(*have, want)), Nearness(op, *have, want));
        }
        case Comparand::kVersion: {
            std::optional<std::vector<unsigned long long>> have = ParseVersion(found);
            std::vector<unsigned long long> want = *ParseVersion(required);
            if (!have) {
                return kUnknown;
            }
            // Missing pieces count as 0: "2" equals "2.0".
            std::size_t length = std::max(have->size(), want.size());
            have->resize(length, 0);
            want.resize(length, 0);
            // Vectors compare piece by piece from the left and as numbers, so "1.10" is above
            // "1.9". Without the padding above, "2" would rank below "2.0", since a shorter vector
            // that is a prefix counts as less.
            int order = *have < want ? -1 : (*have > want ? 1 : 0);
            return Judge(Holds(op, order), 0);
        }
        case Comparand::kResolution: {
            std::optional<Resolution> have = ParseResolution(found);
            Resolution want = *ParseResolution(required);
            if (!have) {
                return kUnknown;
            }
            int width = Order(have->width, want.width);
            int height = Order(have->height, want.height);
            // Both sides must satisfy the operator, except that for "ne" one differing side is
            // enough: 1920x1080 differs from 1920x1200 although the widths agree.
            bool passed = op == Operator::kNe ? !(width == 0 && height == 0)
                                              : Holds(op, width) && Holds(op, height);
            // The worse side sets the score. With "ge", 1280x1024 found for 1920x1080 gives 66 for
            // the width and 94 for the height, so the result is Fail with 66.
            int nearness = std::min(Nearness(op, have->width, want.width),
                                    Nearness(op, have->height, want.height));
            return Judge(passed, nearness);
        }
        case Comparand::kFlag: {
            std::optional<bool> have = ParseFlag(found);
            if (!have) {
                return kUnknown;
            }
            // Equality of the flags is compared with whether equality was asked for. For true
            // against false the left part is false, so "eq" fails and "ne" passes.
            return Judge((*have == *ParseFlag(required)) == (op == Operator::kEq), 0);
        }
        case Comparand::kText: {
            std::string have = Lower(found);
            std::string want = Lower(required);
            bool passed = op == Operator::kContains ? have.find(want) != std::string::npos
                                                    : (have == want) == (op == Operator::kEq);
            return Judge(passed, 0);
        }
    }
    return kUnknown;
}

}  // namespace kvo::analysis
