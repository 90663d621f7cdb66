// Gathers the rows of a machines-with-their-records query, ordered by computer id, into
// FleetSystem batches and hands each full batch on, so a store streams the fleet in bounded
// pieces. A row with an empty value id is a machine without any of the records asked for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fleet_store.h"

namespace kvo::service {

class FleetSystemBatches {
  public:
    FleetSystemBatches(std::size_t batch, const FleetStore::SystemBatch& each);

    void Row(std::string computer_id, FleetRecord record);
    // Hands on the last, partial batch.
    void Finish();

  private:
    std::size_t batch_;
    const FleetStore::SystemBatch& each_;
    std::vector<FleetSystem> machines_;
};

}  // namespace kvo::service
