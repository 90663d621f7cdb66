#include "value_tally.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace kvo::service {

namespace {

using Counted = std::pair<std::string, std::int64_t>;

bool MoreCommon(const Counted& a, const Counted& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
}

}  // namespace

void ValueTally::Add(const std::string& value, std::int64_t machines) {
    counts_[value] += machines;
    if (counts_.size() > exact_) {
        KeepMostCommon();
    }
}

void ValueTally::Merge(const ValueTally& other) {
    for (const auto& [value, machines] : other.counts_) {
        Add(value, machines);
    }
}

std::vector<Counted> ValueTally::MostCommon(std::size_t how_many) const {
    std::vector<Counted> sorted(counts_.begin(), counts_.end());
    const std::size_t kept = std::min(how_many, sorted.size());
    std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(kept),
                      sorted.end(), MoreCommon);
    sorted.resize(kept);
    return sorted;
}

// In place, comparing counts first and values only among the least kept count, so no value
// is copied: the table fills again and again while a fleet has many values.
void ValueTally::KeepMostCommon() {
    const std::size_t keep = std::max<std::size_t>(exact_ / 2, 1);
    std::vector<std::int64_t> counts;
    counts.reserve(counts_.size());
    for (const auto& entry : counts_) {
        counts.push_back(entry.second);
    }
    const auto nth = counts.begin() + static_cast<std::ptrdiff_t>(keep - 1);
    std::nth_element(counts.begin(), nth, counts.end(), std::greater<>());
    const std::int64_t least = *nth;
    std::erase_if(counts_, [least](const auto& entry) { return entry.second < least; });
    if (counts_.size() <= keep) {
        return;
    }
    // Of the values at the least count, the greatest go first.
    std::vector<decltype(counts_)::iterator> tied;
    for (auto entry = counts_.begin(); entry != counts_.end(); ++entry) {
        if (entry->second == least) {
            tied.push_back(entry);
        }
    }
    const std::size_t extra = counts_.size() - keep;
    std::nth_element(tied.begin(), tied.begin() + static_cast<std::ptrdiff_t>(extra - 1),
                     tied.end(), [](auto a, auto b) { return a->first > b->first; });
    for (std::size_t i = 0; i < extra; ++i) {
        counts_.erase(tied[i]);
    }
}

}  // namespace kvo::service
