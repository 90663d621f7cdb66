// How many machines fail an item's level with each value, in a table of bounded size: while the
// values are at most kExact apart the counts are exact; past that the table keeps the most
// common half each time it fills, so a fleet of unique values cannot grow it without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kvo::service {

class ValueTally {
  public:
    explicit ValueTally(std::size_t exact = kExact) : exact_(exact) {}

    static constexpr std::size_t kExact = 256;

    void Add(const std::string& value, std::int64_t machines = 1);
    void Merge(const ValueTally& other);
    // The most common first, equal counts by value.
    std::vector<std::pair<std::string, std::int64_t>> MostCommon(std::size_t how_many) const;

  private:
    void KeepMostCommon();

    std::size_t exact_;
    std::unordered_map<std::string, std::int64_t> counts_;
};

}  // namespace kvo::service
