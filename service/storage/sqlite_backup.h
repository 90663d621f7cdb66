// kvo-service backup and restore of the SQLite database, with SQLite's online backup: the pages
// are copied under one read snapshot, so a backup taken while the service serves holds every
// report acknowledged before it began, and the service goes on writing meanwhile (WAL).
#pragma once

#include <filesystem>

namespace kvo::service {

class SqliteBackup {
  public:
    // Copies `database` into the new file `backup`, written beside it and renamed into place, so
    // a backup that fails leaves nothing under its name. Throws std::runtime_error, also when
    // `backup` exists: a backup never overwrites.
    static void Save(const std::filesystem::path& database, const std::filesystem::path& backup);
    // Replaces the contents of `database` (made when missing) with the backup's, once the
    // backup proved a whole database of the service. Throws std::runtime_error.
    static void Restore(const std::filesystem::path& backup, const std::filesystem::path& database);
};

}  // namespace kvo::service
