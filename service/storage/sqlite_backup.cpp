/*
 * Copies whole SQLite databases through SQLite's backup API, out to a new file or back into the
 * service's database. Save fills a partial file and renames it when the copy is complete; Restore
 * checks the backup before it opens the target. Handles close themselves on each way out, and a
 * query that fails reads as an empty string, which the check treats as a failed test.
 */
#include "sqlite_backup.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "schema_migrations.h"

namespace kvo::service {

namespace fs = std::filesystem;

namespace {

// sqlite3_close refuses while a statement or backup is still open on the handle, so the helpers
// below finish theirs before they return or throw.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

Database Open(const fs::path& file, int flags) {
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    // A failed open can still hand back a handle that has to be closed, so it gets its owner
    // before the result is looked at.
    Database owner(db);
    if (result != SQLITE_OK) {
        throw std::runtime_error("cannot open " + file.string() + ": " +
                                 (db ? sqlite3_errmsg(db) : "out of memory"));
    }
    sqlite3_busy_timeout(db, 5000);
    return owner;
}

// The first column of the statement's first row, empty when there is none.
std::string FirstValue(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return "";
    }
    std::string value;
    // A NULL column gives a null pointer, which std::string must not be built from. The text
    // belongs to the statement, so it is copied before the finalize.
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
}

void Copy(sqlite3* from, sqlite3* to, const fs::path& what) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) {
        throw std::runtime_error("cannot copy " + what.string() + ": " + sqlite3_errmsg(to));
    }
    // -1 copies all pages in one step. The finish has to follow even a failed step, because it
    // frees the backup; both results are judged after it.
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
        throw std::runtime_error("cannot copy " + what.string() + ": " + sqlite3_errmsg(to));
    }
}

// A file SQLite reads whole, holding the service's tables at a version this release knows.
void CheckIsServiceDatabase(sqlite3* db, const fs::path& file) {
    const std::string check = FirstValue(db, "PRAGMA quick_check");
    if (check != "ok") {
        throw std::runtime_error(file.string() + " is no whole SQLite database" +
                                 (check.empty() ? "" : ": " + check));
    }
    const std::string version = FirstValue(db, "SELECT version FROM schema_version");
    // count(*) returns a row even for an empty table, so a service database without reports passes
    // with "0", and an empty string means that the table cannot be read.
    if (version.empty() || FirstValue(db, "SELECT count(*) FROM reports").empty()) {
        throw std::runtime_error(file.string() + " is no database of kvo-service");
    }
    // Older versions pass: SqliteStorage migrates them when it opens the file.
    if (std::stoi(version) > SchemaMigrations::Sqlite().Latest()) {
        throw std::runtime_error(file.string() + " comes from a newer kvo-service (schema " +
                                 version + ")");
    }
}

}  // namespace

void SqliteBackup::Save(const fs::path& database, const fs::path& backup) {
    std::error_code error;
    if (fs::exists(backup, error)) {
        throw std::runtime_error(backup.string() + " exists; a backup never overwrites a file");
    }
    const fs::path partial = backup.string() + ".partial";
    fs::remove(partial, error);
    // Opened without SQLITE_OPEN_CREATE, so a mistyped path fails here and is not backed up as a
    // new empty database.
    const Database from = Open(database, SQLITE_OPEN_READWRITE);
    try {
        const Database to = Open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        Copy(from.get(), to.get(), database);
    } catch (...) {
        fs::remove(partial, error);
        throw;
    }
    // The copy's handle closed at the end of the try block, so the file is complete before it gets
    // its final name.
    fs::rename(partial, backup);
}

void SqliteBackup::Restore(const fs::path& backup, const fs::path& database) {
    std::error_code error;
    if (!fs::is_regular_file(backup, error)) {
        throw std::runtime_error("no backup file " + backup.string());
    }
    const Database from = Open(backup, SQLITE_OPEN_READONLY);
    // Checked before the target is opened, so a bad backup neither creates the database nor
    // changes it.
    CheckIsServiceDatabase(from.get(), backup);
    const Database to = Open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    Copy(from.get(), to.get(), backup);
}

}  // namespace kvo::service
