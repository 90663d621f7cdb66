// kvo-service reports: the stored reports as JSON lines, oldest first, streamed from storage
// one at a time and written in large blocks, so memory stays flat however many there are,
// filtered by the command's options:
//     reports [--since TIME] [--computer ID] [--type s|i|t] [--limit N]
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "storage.h"

namespace kvo::service {

class ReportListing {
  public:
    // The filters after the word "reports". Throws std::invalid_argument for bad usage.
    static ReportQuery ParseQuery(const std::vector<std::string>& words);
    // Whether `option` is one of the filters, which take a value each.
    static bool IsFilter(const std::string& option);

    // Returns how many reports were written.
    static std::size_t Print(Storage& storage, const ReportQuery& query, std::ostream& out);

  private:
    static constexpr std::size_t kFlushBytes = 64 * 1024;
};

}  // namespace kvo::service
