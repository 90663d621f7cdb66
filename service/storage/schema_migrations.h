// The schema versions of a storage backend: step N brings a database from version N to N + 1.
// A backend applies the steps a database lacks when it opens it, all in one transaction, and
// refuses a database written by a newer kvo-service, whose schema it cannot know.
#pragma once

#include <string>
#include <vector>

namespace kvo::service {

class SchemaMigrations {
  public:
    static const SchemaMigrations& Sqlite();
    static const SchemaMigrations& Postgres();

    int Latest() const { return static_cast<int>(steps_.size()); }
    // The SQL scripts that bring a database of version `current` up to Latest(), in order.
    // Throws std::runtime_error when `current` is newer than Latest().
    std::vector<std::string> From(int current) const;

  private:
    explicit SchemaMigrations(std::vector<std::string> steps) : steps_(std::move(steps)) {}

    std::vector<std::string> steps_;
};

}  // namespace kvo::service
