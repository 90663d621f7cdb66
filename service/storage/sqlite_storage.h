// The storage of the service in one SQLite database file (WAL journal, synchronous=FULL), so a
// report that AddReport acknowledged survives a kill of the process or a power cut. One writing
// connection behind a mutex and a pool of reading connections; every statement is prepared once
// per connection, with bound parameters.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
    // One SQLite connection with the statements it has compiled.
    struct Connection {
        Connection(const std::filesystem::path& file, bool writer);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        void Execute(const char* sql);

        sqlite3* db = nullptr;
        std::map<const char*, sqlite3_stmt*> statements;  // keyed by the SQL literal
    };
    class Statement;
    class Transaction;
    class Reader;

    static void InsertReportDetails(Connection& c, std::int64_t report_id, const Report& report);
    static void LoadReportDetails(Connection& c, StoredReport& stored);

    std::filesystem::path file_;
    std::mutex writer_mutex_;  // one writer at a time; readers use the pool
    std::unique_ptr<Connection> writer_;
    std::mutex readers_mutex_;
    std::vector<std::unique_ptr<Connection>> idle_readers_;
};

}  // namespace kvo::service
