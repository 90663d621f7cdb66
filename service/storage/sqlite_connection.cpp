#include "sqlite_connection.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "storage.h"

namespace kvo::service {

SqliteConnection::SqliteConnection(const std::filesystem::path& file, Role role) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = "Can't open database " + file.string() + ": " +
                              (db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        throw std::runtime_error(message);
    }
    sqlite3_busy_timeout(db_, 5000);
    if (role == kWriter) {
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA synchronous=FULL");
        Execute("PRAGMA foreign_keys=ON");
        // Each report's savepoint keeps the pages it changes in a statement journal; on disk that
        // was a temporary file written page by page (most of a report's writes), and it is only
        // ever read to roll a savepoint back, never for durability.
        Execute("PRAGMA temp_store=MEMORY");
    } else {
        Execute("PRAGMA query_only=ON");
    }
}

SqliteConnection::~SqliteConnection() {
    for (const auto& [sql, statement] : statements_) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(db_);
}

void SqliteConnection::Execute(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = std::string("Database error: ") + (error ? error : "unknown");
        sqlite3_free(error);
        if (rc == SQLITE_BUSY) {
            throw StorageUnavailable(message);
        }
        throw std::runtime_error(message);
    }
}

sqlite3_stmt* SqliteConnection::Prepared(const char* sql) {
    const std::string_view text(sql);
    if (const auto found = statements_.find(text); found != statements_.end()) {
        return found->second;
    }
    sqlite3_stmt* compiled = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &compiled, nullptr) !=
        SQLITE_OK) {
        throw std::runtime_error(std::string("Can't prepare statement: ") + sqlite3_errmsg(db_));
    }
    statements_.emplace(text, compiled);
    return compiled;
}

}  // namespace kvo::service
