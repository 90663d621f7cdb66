// The storage of the service in one SQLite database file (WAL journal, synchronous=FULL), so a
// report that AddReport acknowledged survives a kill of the process or a power cut. Reports
// arriving together are written by one thread in one transaction (GroupCommit), so they share
// one fsync. One writing connection and a pool of reading connections; every statement is
// prepared once per connection, with bound parameters. The catalogues are matched in memory
// (CatalogueCache), which asks the database for the catalogue's generation at most once a
// millisecond, so an import by another process is served at once.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "catalogue_cache.h"
#include "group_commit.h"
#include "sqlite_connection.h"
#include "sqlite_statement.h"
#include "storage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kvo::service {

class SqliteStorage : public Storage, public WebhookStore {
  public:
    // How long a lookup may answer from the catalogue it has before asking for the generation:
    // short enough that an import by another process is served at the next request, long
    // enough that concurrent score requests share one question.
    static constexpr std::chrono::milliseconds kCatalogueRefresh{1};

    explicit SqliteStorage(const std::filesystem::path& file);
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    std::int64_t AddReport(const Report& report) override;
    void AddReportAsync(Report report, ReportStored stored) override;
    std::vector<StoredReport> Reports() override;
    void ForEachReport(const ReportQuery& query,
                       const std::function<void(const StoredReport&)>& visit) override;
    std::size_t PruneReports(const PruneRequest& request) override;
    bool RollUpTrends(std::optional<std::chrono::milliseconds> within) override;

    void ReplaceTests(const std::vector<CatalogueTest>& tests) override;
    void ReplaceScores(const std::vector<ScoreEntry>& scores) override;
    bool CataloguesEmpty() override;
    std::vector<CatalogueTest> Tests() override;

    std::optional<CatalogueTest> FindTest(const std::string& id) override;
    void CheckCatalogueOn(std::function<bool(std::function<void()>)> post) override;
    bool CatalogueFresh() override;
    void Ping() override;
    std::optional<ScoreMatch> MatchGpu(const std::string& vendor_id,
                                       const std::string& device_id) override;
    std::optional<ScoreMatch> MatchText(ScoreKind kind, const std::string& text) override;

    WebhookStore& Outbox() override { return *this; }
    std::int64_t AddWebhook(const Webhook& webhook) override;
    bool RemoveWebhook(std::int64_t id) override;
    std::vector<WebhookState> WebhookStates() override;
    std::vector<Webhook> Webhooks() override;
    std::vector<OutboxEvent> ClaimDue(std::int64_t now, std::int64_t lease_until,
                                      std::size_t limit) override;
    void Settle(const std::vector<OutboxSettlement>& settlements) override;
    OutboxPending Pending() override;
    void OnOutboxFilled(std::function<void()> filled) override;

    // Transactions the report writer committed, for measuring reports per fsync.
    std::uint64_t ReportCommits() const { return group_commit_.Commits(); }

  private:
    using Connection = SqliteConnection;
    using Statement = SqliteStatement;
    class Transaction;
    class UnsyncedTransaction;
    class Reader;

    void Migrate();
    static int SchemaVersion(Connection& c);
    std::vector<GroupCommit::Outcome> WriteReports(const std::vector<const Report*>& reports);
    static std::int64_t InsertReport(Connection& c, const Report& report);
    static void InsertReportDetails(Connection& c, std::int64_t report_id, const Report& report);
    static bool InsertChanges(Connection& c, std::int64_t report_id, const Report& report);
    static void CheckSharedId(Connection& c, std::int64_t id, const std::string& computer_id);
    static void LoadReportDetails(Connection& c, StoredReport& stored);
    static void LoadTestDetails(Connection& c, StoredReport& stored);
    static std::optional<std::int64_t> FirstStored(
        const std::vector<GroupCommit::Outcome>& outcomes);
    static bool AddOutboxEvents(Connection& c, std::int64_t first_id);
    // Adds the batch's reports from `first_id` on to the reports counted per hour and type.
    static void CountReports(Connection& c, std::int64_t first_id);
    static void RaiseCatalogueGeneration(Connection& c);
    void PruneSettledEvents(std::int64_t before, std::size_t batch);
    std::int64_t CatalogueGeneration();
    CatalogueSnapshot LoadCatalogue();

    std::filesystem::path file_;
    std::mutex writer_mutex_;  // one writer at a time; readers use the pool
    std::unique_ptr<Connection> writer_;
    std::function<void()> outbox_filled_;  // under writer_mutex_
    std::mutex readers_mutex_;
    std::vector<std::unique_ptr<Connection>> idle_readers_;
    CatalogueCache catalogue_;
    GroupCommit group_commit_;  // last: its thread stops before the connections close
};

}  // namespace kvo::service
