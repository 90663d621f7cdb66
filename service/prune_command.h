// `kvo-service prune --older-than DAYS [--type s|i|t]`: the words after "prune" turned into the
// storage's PruneRequest. Retention runs beside a serving instance: the storage removes the
// reports in batches of short transactions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "storage.h"

namespace kvo::service {

class PruneCommand {
  public:
    // True for the words that belong to prune, not to the service's options.
    static bool IsFlag(std::string_view word);
    // `words` starts with "prune". Throws std::invalid_argument naming what is wrong.
    static PruneRequest Parse(const std::vector<std::string>& words,
                              std::chrono::system_clock::time_point now);
};

}  // namespace kvo::service
