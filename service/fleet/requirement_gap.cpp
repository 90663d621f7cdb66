/*
 * Words the distance between a found value and a requirement it fails. Needs tries the plainest
 * form first: nothing detected, then a numeric difference in the value's unit, then the bound
 * itself with what was found. Unit and fix come from the vocabulary table, looked up by id; an
 * unknown id has no unit and gets KVO_FIX_REPLACE.
 */
#include "requirement_gap.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "value_format.h"

namespace kvo::service {

namespace {

using analysis::Comparand;
using analysis::Operator;

// The index is built at the first call, which C++ makes thread-safe for a local static, and points
// into values::kAll instead of copying its rows. The result is null for an unknown id, so callers
// must check it.
const values::Value* Find(std::string_view id) {
    static const std::map<std::string_view, const values::Value*> rows = [] {
        std::map<std::string_view, const values::Value*> by_id;
        for (const values::Value& value : values::kAll) {
            by_id.emplace(value.id, &value);
        }
        return by_id;
    }();
    const auto row = rows.find(id);
    return row == rows.end() ? nullptr : row->second;
}

// How a requirement bounds the value: "at least 10".
std::string_view Bound(Operator op) {
    switch (op) {
        case Operator::kGe:
            return "at least ";
        case Operator::kGt:
            return "more than ";
        case Operator::kLe:
            return "at most ";
        case Operator::kLt:
            return "less than ";
        case Operator::kNe:
            return "other than ";
        // Equality needs no word before the value, and Needs words kContains by itself.
        case Operator::kEq:
        case Operator::kContains:
            return "";
    }
    return "";
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// A number short of or past its bound: how much more or less, in the unit.
std::optional<std::string> NumberGap(double found, double required, Operator op,
                                     std::string_view unit) {
    const std::string in_unit = unit.empty() ? "" : " " + std::string(unit);
    // At most 80 with 95 found gives -15, so "needs 15 less"; more than 4 with 3 found gives 1, so
    // "needs over 1 more". A number already inside its bound, or an operator without a direction,
    // gives no gap and leaves the wording to Needs.
    const double missing = required - found;
    const std::string_view over = op == Operator::kGt || op == Operator::kLt ? "over " : "";
    if ((op == Operator::kGe || op == Operator::kGt) && missing >= 0) {
        return "needs " + std::string(over) + RequirementGap::Grouped(missing) + in_unit + " more";
    }
    if ((op == Operator::kLe || op == Operator::kLt) && missing <= 0) {
        return "needs " + std::string(over) + RequirementGap::Grouped(-missing) + in_unit + " less";
    }
    return std::nullopt;
}

}  // namespace

std::string RequirementGap::Grouped(double number) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", std::fabs(number));
    std::string digits = text;
    // "%.6g" turns 1234567 into "1.23457e+06", which cannot be grouped, so such a number is
    // printed again without an exponent.
    if (digits.find('e') != std::string::npos) {
        std::snprintf(text, sizeof text, "%.0f", std::fabs(number));
        digits = text;
    }
    const std::size_t point = std::min(digits.find('.'), digits.size());
    // Works from the right, so the places still to come do not shift: "1234567" becomes
    // "1234,567", then "1,234,567".
    for (std::size_t at = point; at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return (number < 0 ? "-" : "") + digits;
}

kvo_value_fix RequirementGap::FixOf(std::string_view item_id) {
    const values::Value* value = Find(item_id);
    return value ? value->fix : KVO_FIX_REPLACE;
}

std::string RequirementGap::Needs(std::string_view item_id,
                                  const analysis::Requirement& requirement,
                                  std::string_view found) {
    if (found.empty()) {
        return "needs " + Quoted(requirement.value) + ", not detected";
    }
    const values::Value* value = Find(item_id);
    // The unit belongs to the value, not to its score.
    const std::string_view unit = requirement.of_score || !value ? "" : value->unit;
    const std::string what = requirement.of_score ? "a score of " : "";
    if (requirement.comparand == Comparand::kNumber && !requirement.of_score) {
        const auto have = display::Number(found);
        const auto want = display::Number(requirement.value);
        if (have && want) {
            if (auto gap = NumberGap(*have, *want, requirement.op, unit)) {
                return *gap;
            }
        }
    }
    const std::string wanted = requirement.comparand == Comparand::kNumber
                                   ? Grouped(display::Number(requirement.value).value_or(0)) +
                                         (unit.empty() ? "" : " " + std::string(unit))
                                   : requirement.value;
    if (requirement.op == Operator::kContains) {
        return "needs one containing " + Quoted(requirement.value) + ", has " + Quoted(found);
    }
    // The value found is not the score compared, which the machine's record holds apart.
    const std::string has = requirement.of_score ? "" : ", has " + std::string(found);
    // A version 6.1 against at least 10 reads "needs at least 10, has 6.1".
    return "needs " + what + std::string(Bound(requirement.op)) + wanted + has;
}

}  // namespace kvo::service
