/*
 * Carries one compiled statement through binding, stepping and reading. The statement is either
 * borrowed from the connection or compiled here for a single use, and the destructor hands back
 * the first kind and finalizes the second. Bind calls chain, Step moves to the row that Text, View
 * and Integer read, and Run finishes the statement so that it can be bound again.
 */
#include "sqlite_statement.h"

#include <sqlite3.h>

#include <stdexcept>

#include "storage.h"

namespace kvo::service {

SqliteStatement::SqliteStatement(SqliteConnection& connection, const char* sql)
    : db_(connection.db()), stmt_(connection.Prepared(sql)) {}

SqliteStatement::SqliteStatement(SqliteConnection& connection, const std::string& built)
    : db_(connection.db()), stmt_(nullptr), once_(true) {
    if (sqlite3_prepare_v2(db_, built.c_str(), static_cast<int>(built.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        // The destructor does not run when a constructor throws, so the cleanup happens here;
        // finalizing null does nothing.
        sqlite3_finalize(stmt_);
        throw std::runtime_error(std::string("Can't prepare statement: ") + sqlite3_errmsg(db_));
    }
}

SqliteStatement::~SqliteStatement() {
    if (once_) {
        sqlite3_finalize(stmt_);
        return;
    }
    // The reset ends the read of a select left half-way. Bindings survive a reset, so they are
    // cleared separately.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may be gone before Step.
    Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t number) {
    Check(sqlite3_bind_int64(stmt_, index, number));
    return *this;
}

SqliteStatement& SqliteStatement::BindTextOrNull(int index,
                                                 const std::optional<std::string>& text) {
    if (text) {
        return Bind(index, std::string_view(*text));
    }
    Check(sqlite3_bind_null(stmt_, index));
    return *this;
}

bool SqliteStatement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    const std::string message = std::string("Database step failed: ") + sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    // Still locked by another writer after the busy timeout: worth a try later.
    if (rc == SQLITE_BUSY) {
        throw StorageUnavailable(message);
    }
    throw std::runtime_error(message);
}

void SqliteStatement::Run() {
    while (Step()) {
    }
    // SQLite refuses to bind to a statement that was stepped and not reset. The old bindings stay
    // until they are overwritten.
    sqlite3_reset(stmt_);
}

std::string SqliteStatement::Text(int column) const {
    return std::string(View(column));
}

std::string_view SqliteStatement::View(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    return text ? std::string_view(reinterpret_cast<const char*>(text),
                                   static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string_view();
}

std::int64_t SqliteStatement::Integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

void SqliteStatement::Check(int rc) {
    if (rc != SQLITE_OK) {
        throw std::runtime_error(std::string("Can't bind value: ") + sqlite3_errmsg(db_));
    }
}

}  // namespace kvo::service
