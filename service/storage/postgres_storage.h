// The storage of the service on a PostgreSQL server, for several kvo-service instances sharing
// one database. Built on libpq: the reference client of the server, with pipelines, so a
// report's whole transaction (BEGIN, its rows, COMMIT) costs one round trip. A pool of
// connections sized to the worker count; a report is acknowledged only after COMMIT returned,
// and the server's own group commit lets concurrent reports share a WAL flush. The catalogues
// are matched in memory and re-read within a second of an import by any instance.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "catalogue_cache.h"
#include "postgres_pool.h"
#include "storage.h"

namespace kvo::service {

class PostgresStorage : public Storage, public WebhookStore {
  public:
    static constexpr std::chrono::milliseconds kCatalogueRefresh{1000};

    // `conninfo` is a libpq URI ("postgresql://...") or key=value string; a password comes from
    // it or from PGPASSFILE. Applies the schema migrations the database lacks.
    PostgresStorage(const std::string& conninfo, std::size_t connections,
                    PostgresConnection::Deadline deadline = {});

    std::int64_t AddReport(const Report& report) override;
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

  private:
    using Call = PostgresConnection::Call;

    void Migrate();
    static void AppendReportDetails(std::vector<Call>& calls, const Report& report);
    static void AppendOutboxEvents(std::vector<Call>& calls, const Report& report);
    static void LoadReportDetails(PostgresConnection& c, StoredReport& stored);
    std::int64_t CatalogueGeneration();
    CatalogueSnapshot LoadCatalogue();

    std::mutex outbox_mutex_;
    std::function<void()> outbox_filled_;
    PostgresPool pool_;
    CatalogueCache catalogue_;
};

}  // namespace kvo::service
