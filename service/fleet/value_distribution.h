// How one value spreads over the machines' latest systems: numbers in buckets (powers of two,
// or the bounds given), texts as the most common ones and "other", flags as counts. Machines
// whose latest system lacks the value count as not detected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kvo/values.h>

namespace kvo::service {

struct DistributionBucket {
    std::string label;
    std::optional<double> from;  // numbers: from <= value < to; a missing bound is open
    std::optional<double> to;
    std::int64_t machines = 0;
};

struct Distribution {
    std::string value;  // full name, e.g. "ram.size"
    std::string kind;   // "number", "text" or "flag"
    std::string unit;
    std::int64_t machines = 0;  // with a latest system
    std::int64_t not_detected = 0;
    std::vector<DistributionBucket> buckets;
};

class ValueDistribution {
  public:
    static constexpr std::size_t kTopTexts = 20;

    // The vocabulary's row for a full name; none for a name it lacks.
    static std::optional<values::Value> Find(std::string_view full_name);
    // `bounds`, ascending, replace the powers of two.
    static Distribution Make(const values::Value& value,
                             const std::vector<std::pair<std::string, std::int64_t>>& counts,
                             std::int64_t machines, const std::vector<double>& bounds);
    // "1024,2048,4096" as ascending bounds; throws std::invalid_argument saying what is wrong.
    static std::vector<double> ParseBounds(const std::string& text);
};

}  // namespace kvo::service
