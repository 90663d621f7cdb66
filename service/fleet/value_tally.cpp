#include "value_tally.h"

#include <algorithm>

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

void ValueTally::KeepMostCommon() {
    std::vector<Counted> kept = MostCommon(std::max<std::size_t>(exact_ / 2, 1));
    counts_.clear();
    counts_.insert(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

}  // namespace kvo::service
