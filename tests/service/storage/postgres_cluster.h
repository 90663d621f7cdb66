// A PostgreSQL server of its own for a test or a benchmark: a fresh cluster made with the
// Debian server's initdb in a temporary folder, listening only on a Unix socket in that folder,
// and removed with everything in it when the object goes. Run as root, the server runs as
// "nobody" (PostgreSQL refuses to run as root). Connections use trust authentication.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kvo::service::testing {

class PostgresCluster {
  public:
    // `durable` keeps fsync on (benchmarks); tests run without it, which a kill of a client
    // process does not need. Throws std::runtime_error with the server's log when it fails.
    explicit PostgresCluster(bool durable = false);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Creates a new empty database and returns its connection URI.
    std::string CreateDatabase();
    // The URI of a database of the cluster.
    std::string Url(const std::string& database) const;
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::string RunAsServer(const std::vector<std::string>& args) const;

    std::filesystem::path bin_;
    std::filesystem::path folder_;
    int databases_ = 0;
    bool started_ = false;
};

}  // namespace kvo::service::testing
