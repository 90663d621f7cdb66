// One SQLite connection with the statements it has compiled, shared by the report storage and the
// fleet view's reads. The writer runs in WAL mode with full syncs; a reader only reads.
//     SqliteConnection reader(file, SqliteConnection::kReader);
//     SqliteStatement count(reader, "SELECT count(*) FROM reports");
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kvo::service {

class SqliteConnection {
  public:
    enum Role { kWriter, kReader };

    // Raises std::runtime_error naming the file when it cannot be opened.
    SqliteConnection(const std::filesystem::path& file, Role role);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Raises std::runtime_error with SQLite's message.
    void Execute(const char* sql);
    // The statement compiled for the SQL text, compiled on first use and kept; raises when it
    // does not compile. Statements are found by their text, so SQL built at run time (a filtered
    // list's query) never meets another text's statement that an earlier string at the same
    // address left.
    sqlite3_stmt* Prepared(const char* sql);
    sqlite3* db() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

}  // namespace kvo::service
