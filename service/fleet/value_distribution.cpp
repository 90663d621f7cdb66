/*
 * Turns the counts of one value's texts into labelled buckets. Make is the centre: it works out
 * how many machines lack the value, then branches on the value's kind, with texts and flags going
 * to TextBuckets and numeric kinds through Number into a sorted map that PowerBuckets or
 * BoundedBuckets splits. Find supplies the vocabulary row that Make takes, and ParseBounds the
 * rising bounds that BoundedBuckets relies on. Nothing is kept between calls.
 */
#include "value_distribution.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>

namespace kvo::service {

namespace {

// The whole text must be one finite number: "12 GB" stops before the end and is refused, as are an
// empty text and "inf" or "nan", which from_chars itself accepts. A NaN would also break the
// ordering of the map that Make fills.
std::optional<double> Number(const std::string& text) {
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

// Without a precision to_chars writes the shortest text that reads back as the same double, so
// 1024 gives "1024" and not "1024.000000".
std::string NumberText(double number) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

// At least one side must be given, as a missing `from` makes it read `to` unchecked. Make keeps to
// this by calling BoundedBuckets only with bounds.
std::string RangeLabel(std::optional<double> from, std::optional<double> to) {
    if (!from) {
        return "<" + NumberText(*to);
    }
    if (!to) {
        return ">=" + NumberText(*from);
    }
    return NumberText(*from) + "-" + NumberText(*to);
}

bool IsNumeric(kvo_value_kind kind) {
    return kind == KVO_KIND_SIZE || kind == KVO_KIND_COUNT || kind == KVO_KIND_SPEED;
}

// Powers of two: [0, 1), [1, 2), [2, 4), ... up to the largest value.
std::vector<DistributionBucket> PowerBuckets(const std::map<double, std::int64_t>& numbers) {
    std::map<int, std::int64_t> by_exponent;
    for (const auto& [number, machines] : numbers) {
        // Numbers below 1 share the key -1, since log2 is negative there and has no finite result
        // at 0. For 3, log2 is about 1.58, so the key is 1 and the bucket [2, 4).
        const int exponent = number < 1 ? -1 : static_cast<int>(std::floor(std::log2(number)));
        by_exponent[exponent] += machines;
    }
    std::vector<DistributionBucket> buckets;
    // Only exponents that occurred have an entry, so empty ranges between two buckets are left
    // out; the map's order makes the buckets rise.
    for (const auto& [exponent, machines] : by_exponent) {
        const double from = exponent < 0 ? 0 : std::ldexp(1.0, exponent);
        const double to = std::ldexp(1.0, exponent + 1);
        buckets.push_back(
            {RangeLabel(from, exponent < 0 ? 1.0 : to), from, exponent < 0 ? 1.0 : to, machines});
    }
    return buckets;
}

std::vector<DistributionBucket> BoundedBuckets(const std::map<double, std::int64_t>& numbers,
                                               const std::vector<double>& bounds) {
    std::vector<DistributionBucket> buckets;
    // n bounds make n + 1 buckets, the first open below and the last open above. They are all
    // created up front, so a range without machines still shows with 0.
    for (std::size_t i = 0; i <= bounds.size(); ++i) {
        const std::optional<double> from =
            i == 0 ? std::nullopt : std::optional<double>(bounds[i - 1]);
        const std::optional<double> to =
            i == bounds.size() ? std::nullopt : std::optional<double>(bounds[i]);
        buckets.push_back({RangeLabel(from, to), from, to, 0});
    }
    for (const auto& [number, machines] : numbers) {
        // upper_bound finds the first bound greater than the number, and its index is the bucket's
        // index. With bounds 1024 and 2048, 1024 gives index 1, the bucket "1024-2048", and 2048
        // gives index 2, ">=2048".
        const auto upper = std::upper_bound(bounds.begin(), bounds.end(), number);
        buckets[static_cast<std::size_t>(upper - bounds.begin())].machines += machines;
    }
    return buckets;
}

std::vector<DistributionBucket> TextBuckets(
    std::vector<std::pair<std::string, std::int64_t>> counts, std::size_t top) {
    // Stable, so texts with equal counts stay in the order the caller gave them.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<DistributionBucket> buckets;
    std::int64_t other = 0;
    for (const auto& [text, machines] : counts) {
        if (buckets.size() < top) {
            buckets.push_back({text, std::nullopt, std::nullopt, machines});
        } else {
            other += machines;
        }
    }
    if (other > 0) {
        buckets.push_back({"other", std::nullopt, std::nullopt, other});
    }
    return buckets;
}

}  // namespace

std::optional<values::Value> ValueDistribution::Find(std::string_view full_name) {
    for (const values::Value& value : values::kAll) {
        // The length is compared first: it proves that the index of the dot is within the name and
        // that group and name cannot overlap.
        if (full_name.size() == value.group.size() + 1 + value.name.size() &&
            full_name.starts_with(value.group) && full_name[value.group.size()] == '.' &&
            full_name.ends_with(value.name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<double> ValueDistribution::ParseBounds(const std::string& text) {
    std::vector<double> bounds;
    std::size_t start = 0;
    // `<=` lets an empty last part be read too, so "1024," and an empty text are refused by
    // Number. After the last part `start` is size + 1, which ends the loop.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const auto number = Number(text.substr(start, comma - start));
        if (!number) {
            throw std::invalid_argument("buckets must be numbers separated by commas");
        }
        // Equal bounds are refused as well, since they would make a bucket that no number can fall
        // in.
        if (!bounds.empty() && *number <= bounds.back()) {
            throw std::invalid_argument("buckets must rise from one bound to the next");
        }
        bounds.push_back(*number);
        start = comma + 1;
    }
    if (bounds.size() > 100) {
        throw std::invalid_argument("buckets takes at most 100 bounds");
    }
    return bounds;
}

Distribution ValueDistribution::Make(
    const values::Value& value, const std::vector<std::pair<std::string, std::int64_t>>& counts,
    std::int64_t machines, const std::vector<double>& bounds) {
    Distribution distribution;
    distribution.value = std::string(value.group) + "." + std::string(value.name);
    distribution.unit = value.unit;
    distribution.machines = machines;
    std::int64_t detected = 0;
    for (const auto& [text, count] : counts) {
        detected += count;
    }
    // The total and the counts arrive separately, so the difference is held at 0 should the counts
    // add up to more. With 10 machines and counts of 4 and 3, 3 are not detected.
    distribution.not_detected = std::max<std::int64_t>(0, machines - detected);
    if (!IsNumeric(value.kind)) {
        distribution.kind = value.kind == KVO_KIND_FLAG ? "flag" : "text";
        distribution.buckets = TextBuckets(counts, kTopTexts);
        return distribution;
    }
    distribution.kind = "number";
    std::map<double, std::int64_t> numbers;
    std::int64_t not_numbers = 0;
    for (const auto& [text, count] : counts) {
        if (const auto number = Number(text)) {
            // Added rather than assigned, because different texts can be the same number: "8" and
            // "8.0" meet under one key.
            numbers[*number] += count;
        } else {
            not_numbers += count;
        }
    }
    distribution.buckets = bounds.empty() ? PowerBuckets(numbers) : BoundedBuckets(numbers, bounds);
    // Texts that are no number were still detected, so they get a bucket of their own, after the
    // numeric ones, and the buckets together account for every count.
    if (not_numbers > 0) {
        distribution.buckets.push_back({"other", std::nullopt, std::nullopt, not_numbers});
    }
    return distribution;
}

}  // namespace kvo::service
