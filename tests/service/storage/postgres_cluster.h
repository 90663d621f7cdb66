// A PostgreSQL server of its own for a test or a benchmark: a fresh cluster made with the
// Debian server's initdb in a temporary folder, listening only on a Unix socket in that folder,
// and removed with everything in it when the object goes. Run as root, the server runs as
// "nobody" (PostgreSQL refuses to run as root). Connections use trust authentication, or a
// password when one is given. The server runs without fsync: a test kills clients, never it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kvo::service::testing {

class PostgresCluster {
  public:
    // With a `password`, user "kvo" must give it (scram-sha-256). Throws std::runtime_error with
    // the server's log when the server does not start.
    explicit PostgresCluster(const std::string& password = "");
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Creates a new empty database and returns its connection URI.
    std::string CreateDatabase();
    // The URI of a database of the cluster, without a password.
    std::string Url(const std::string& database) const;
    const std::filesystem::path& folder() const { return folder_; }
    // The server's processes, the postmaster first: signalled together, they freeze it.
    std::vector<int> ServerProcesses() const;
    // Stops the server at once (immediate shutdown), as a crash leaves its clients: every
    // connection ends and new ones are refused.
    void Stop();
    // Kills every process of the server and waits until they are gone, as a power cut would.
    void Kill();
    // Starts it (again) on the same data; throws std::runtime_error with its log when it does not.
    void Start();

  private:
    std::string RunAsServer(const std::vector<std::string>& args) const;

    std::filesystem::path bin_;
    std::filesystem::path folder_;
    int databases_ = 0;
    std::string password_;
    bool started_ = false;
};

}  // namespace kvo::service::testing
