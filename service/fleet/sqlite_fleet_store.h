// The fleet view's reads on the SQLite database of SqliteStorage: its own pool of reader
// connections to the same file (WAL readers never wait for the writer), each read in one
// snapshot; the operators' labels are written through one connection of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "fleet_store.h"
#include "sqlite_connection.h"

namespace kvo::service {

class SqliteFleetStore : public FleetStore {
  public:
    explicit SqliteFleetStore(std::filesystem::path file);
    ~SqliteFleetStore() override;
    SqliteFleetStore(const SqliteFleetStore&) = delete;
    SqliteFleetStore& operator=(const SqliteFleetStore&) = delete;

    FleetSummary Summary(const std::string& day_ago) override;
    std::vector<FleetMachine> Machines(const FleetMachineQuery& query) override;
    std::optional<FleetMachineDetail> Machine(const std::string& computer_id,
                                              const std::vector<std::string>& shown) override;
    std::vector<FleetTestOutcome> TestOutcomes() override;
    std::optional<FleetLabel> PutLabel(const std::string& computer_id,
                                       const FleetLabel& label) override;
    std::vector<FleetChange> Changes(const FleetChangeQuery& query) override;
    std::vector<FleetTrendRow> TestTrend(const std::string& test_id, const std::string& from,
                                         const std::string& to) override;
    FleetValuesAsOf ValueCountsAsOf(const std::string& value_id, const std::string& day) override;
    std::int64_t SystemCount() override;
    std::vector<std::pair<std::string, std::int64_t>> ValueCounts(
        const std::string& value_id) override;
    void LatestSystems(const std::vector<std::string>& value_ids, std::size_t batch,
                       const SystemBatch& each) override;

  private:
    using Connection = SqliteConnection;
    class Snapshot;

    std::filesystem::path file_;
    std::mutex idle_mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::mutex writer_mutex_;
    std::unique_ptr<Connection> writer_;
};

}  // namespace kvo::service
