// What SQLite alone stores of system reports on this disk: one thread writes reports of the
// recorded system report's size, each a reports row and its records, in transactions of a batch
// each, WAL and synchronous=FULL as kvo-service runs it, with statements prepared once. The
// ceiling the service's ingest is measured against.
// Usage: sqlite_reports_peer DATABASE SECONDS BATCH [RECORDS [DOCUMENT_BYTES]]
//   prints "RESULT reports=N rps=R batches=B"
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Runs every statement in sql, separated by semicolons. SQLite allocates the error text, so it is
// copied into a string and freed before the throw.
void Execute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// Compiles only the first statement in sql; the -1 means read up to the terminating NUL. The
// caller owns the result and finalizes it.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return statement;
}

// Fits only statements that return no rows, since a row would give SQLITE_ROW and throw. The reset
// lets the next call bind and step the same statement again.
void Run(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_reset(statement);
}

// SQLITE_STATIC makes SQLite keep the pointer and take no copy, so text must stay alive and
// unchanged until the statement has run.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: sqlite_reports_peer DATABASE SECONDS BATCH [RECORDS [BYTES]]\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const int batch = std::atoi(argv[3]);
    const int records = argc > 4 ? std::atoi(argv[4]) : 20;
    const std::string document(argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 2200, 'x');
    sqlite3* db = nullptr;
    try {
        // A failed open normally still yields a handle, which is why the message can be read from
        // it and the handler below closes it.
        if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        Execute(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA temp_store=MEMORY");
        // There is no IF NOT EXISTS, so DATABASE must not hold these tables already; a second run
        // on the same file ends with an error and exit code 1.
        Execute(db,
                "CREATE TABLE reports (id INTEGER PRIMARY KEY, type TEXT NOT NULL, "
                "received TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), "
                "document TEXT NOT NULL);"
                "CREATE TABLE system_records (report_id INTEGER NOT NULL, position INTEGER "
                "NOT NULL, value_id TEXT NOT NULL, idx TEXT NOT NULL, score TEXT NOT NULL, "
                "cid TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (report_id, position))");
        sqlite3_stmt* report = Prepare(db, "INSERT INTO reports (type, document) VALUES ('i', ?1)");
        sqlite3_stmt* record =
            Prepare(db, "INSERT INTO system_records VALUES (?1, ?2, ?3, '0', '', '', ?4)");
        const std::string value = "Debian GNU/Linux 12 (bookworm)";
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        long reports = 0;
        long batches = 0;
        // The deadline is checked between batches only, so a batch under way always finishes. With
        // BATCH 100 and 20 records, each pass commits 100 reports rows and 2000 system_records
        // rows together.
        while (std::chrono::steady_clock::now() < end) {
            // IMMEDIATE takes the write lock here and not at the first insert.
            Execute(db, "BEGIN IMMEDIATE");
            for (int r = 0; r < batch; ++r) {
                BindText(report, 1, document);
                Run(db, report);
                // Must be read before the records go in: system_records has rowids of its own, so
                // each insert there changes the last rowid.
                const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
                for (int p = 0; p < records; ++p) {
                    // A named string, because the binding points into it until Run returns. The
                    // ids go from 71000 to 71019 with the default 20 records.
                    const std::string value_id = std::to_string(71000 + p);
                    sqlite3_bind_int64(record, 1, id);
                    sqlite3_bind_int(record, 2, p);
                    BindText(record, 3, value_id);
                    BindText(record, 4, value);
                    Run(db, record);
                }
            }
            Execute(db, "COMMIT");
            // Counted after COMMIT has succeeded, so the rate covers committed reports only.
            reports += batch;
            ++batches;
        }
        // Measured anew instead of using seconds, as the last batch can run past the deadline.
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("RESULT reports=%ld rps=%.0f batches=%ld\n", reports,
                    static_cast<double>(reports) / elapsed, batches);
        // Statements go first, since sqlite3_close refuses a connection that still has unfinalized
        // ones.
        sqlite3_finalize(report);
        sqlite3_finalize(record);
        sqlite3_close(db);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sqlite_reports_peer: %s\n", e.what());
        sqlite3_close(db);
        return 1;
    }
}
