// One stored report as the JSON line `kvo-service reports` prints, written straight into a
// buffer: keys in byte order, a level named twice keeping its last values, strings escaped as
// JsonWriter does. Reuses its scratch space from report to report.
#pragma once

#include <string>
#include <vector>

#include "json_writer.h"
#include "storage.h"

namespace kvo::service {

class ReportLineWriter {
  public:
    explicit ReportLineWriter(std::string& out) : json_(out) {}

    // Appends the line without its newline.
    void Write(const StoredReport& stored);

  private:
    void Records(const std::vector<ReportedRecord>& records);
    void Summary(const std::vector<ReportedSummary>& summary);
    void Items(const std::vector<ReportedItem>& items);
    void Levels(const std::vector<ReportedLevel>& levels);

    JsonWriter json_;
    std::vector<const ReportedSummary*> summary_order_;
    std::vector<const ReportedLevel*> level_order_;
};

}  // namespace kvo::service
