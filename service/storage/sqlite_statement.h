// A statement from its connection's cache, reset and unbound when it goes, so each SQL literal is
// compiled once per connection (known by its address). Two statements of the same SQL text must
// not be alive at once on one connection: they are the same compiled statement. A statement put
// together at run time is compiled for its one use instead.
//     SqliteStatement find(connection, "SELECT value FROM t WHERE id = ?1");
//     if (find.Bind(1, id).Step()) value = find.Text(0);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite_connection.h"

namespace kvo::service {

class SqliteStatement {
  public:
    SqliteStatement(SqliteConnection& connection, const char* sql);
    SqliteStatement(SqliteConnection& connection, const std::string& built);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& Bind(int index, std::string_view text);
    SqliteStatement& Bind(int index, std::int64_t number);
    // NULL when there is no text.
    SqliteStatement& BindTextOrNull(int index, const std::optional<std::string>& text);

    // True while a row is there to read; raises std::runtime_error when the step fails.
    bool Step();
    // Steps to the end.
    void Run();

    std::string Text(int column) const;
    // The column's text in place, valid until the next Step: for copying into a kept buffer.
    std::string_view View(int column) const;
    std::int64_t Integer(int column) const;

  private:
    void Check(int rc);

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool once_ = false;  // not the connection's: finalised when it goes
};

}  // namespace kvo::service
