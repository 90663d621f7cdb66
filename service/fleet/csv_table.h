// A list as CSV (RFC 4180): a header row, then one row per entry, fields quoted where needed.
// A text that a spreadsheet would take for a formula (=, +, -, @ first, or after separators and
// white space, and not a number) gets a leading "'", so opening the file runs nothing.
#pragma once

#include <string>
#include <vector>

namespace kvo::service {

class CsvTable {
  public:
    explicit CsvTable(const std::vector<std::string>& header) { Row(header); }

    void Row(const std::vector<std::string>& fields);
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace kvo::service
