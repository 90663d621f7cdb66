// One test's database on a named backend, as the storage suites are parameterised: "sqlite"
// (service.db in `folder`) or "postgresql" (a fresh database on a PostgresCluster of its own).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "postgres_cluster.h"

namespace kvo::service::testing {

class BackendDatabase {
  public:
    BackendDatabase(const std::string& backend, const std::filesystem::path& folder);

    const std::string& url() const { return url_; }
    bool postgres() const { return cluster_ != nullptr; }
    // SQL straight to the database, for what the service itself never does. Throws with the
    // database's message.
    void Execute(const std::string& sql) const;

  private:
    std::filesystem::path folder_;
    std::unique_ptr<PostgresCluster> cluster_;
    std::string url_;
};

}  // namespace kvo::service::testing
