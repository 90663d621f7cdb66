// The fleet view's reads on the PostgreSQL database of PostgresStorage: its own small pool of
// connections, each answer read in one repeatable-read snapshot. Computer ids are ordered by
// their bytes (collation "C"), as on SQLite, so paging means the same on both.
#pragma once

#include <string>

#include "fleet_store.h"
#include "postgres_pool.h"

namespace kvo::service {

class PostgresFleetStore : public FleetStore {
  public:
    PostgresFleetStore(std::string conninfo, std::size_t connections,
                       PostgresConnection::Deadline deadline = {});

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
    class Snapshot;

    PostgresPool pool_;
};

}  // namespace kvo::service
