// The storage of the service in one SQLite database file (WAL journal, synchronous=FULL), so a
// report that AddReport acknowledged survives a kill of the process or a power cut. One
// connection behind a mutex; every statement is prepared with bound parameters.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "storage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kvo::service {

class SqliteStorage : public Storage {
  public:
    explicit SqliteStorage(const std::filesystem::path& file);
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    std::int64_t AddReport(const Report& report) override;
    std::vector<StoredReport> Reports() override;

    void ReplaceTests(const std::vector<CatalogueTest>& tests) override;
    void ReplaceScores(const std::vector<ScoreEntry>& scores) override;
    bool CataloguesEmpty() override;

    std::optional<CatalogueTest> FindTest(const std::string& id) override;
    std::optional<ScoreMatch> MatchGpu(const std::string& vendor_id,
                                       const std::string& device_id) override;
    std::optional<ScoreMatch> MatchText(ScoreKind kind, const std::string& text) override;

  private:
    class Statement;
    class Transaction;

    void Execute(const char* sql);
    void CreateSchema();
    void InsertReportDetails(std::int64_t report_id, const Report& report);
    void LoadReportDetails(StoredReport& stored);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::map<const char*, sqlite3_stmt*> statements_;  // keyed by the SQL literal
};

}  // namespace kvo::service
