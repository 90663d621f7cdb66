#include "sqlite_storage.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string_view>

namespace kvo::service {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    id INTEGER PRIMARY KEY,
    type TEXT NOT NULL,
    received TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    document TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
    report_id INTEGER PRIMARY KEY REFERENCES reports(id),
    session_id TEXT NOT NULL, computer_id TEXT NOT NULL, application TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS system_reports (
    report_id INTEGER PRIMARY KEY REFERENCES reports(id),
    session_id TEXT NOT NULL, computer_id TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS system_records (
    report_id INTEGER NOT NULL REFERENCES reports(id), position INTEGER NOT NULL,
    value_id TEXT NOT NULL, idx TEXT NOT NULL, score TEXT NOT NULL, cid TEXT NOT NULL,
    value TEXT NOT NULL, PRIMARY KEY (report_id, position));
CREATE TABLE IF NOT EXISTS tests (
    report_id INTEGER PRIMARY KEY REFERENCES reports(id),
    session_id TEXT NOT NULL, test_id TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS test_summary (
    report_id INTEGER NOT NULL REFERENCES reports(id), position INTEGER NOT NULL,
    level TEXT NOT NULL, score TEXT NOT NULL, result TEXT NOT NULL,
    PRIMARY KEY (report_id, position));
CREATE TABLE IF NOT EXISTS test_items (
    report_id INTEGER NOT NULL REFERENCES reports(id), position INTEGER NOT NULL,
    item_id TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY (report_id, position));
CREATE TABLE IF NOT EXISTS test_item_levels (
    report_id INTEGER NOT NULL, item_position INTEGER NOT NULL, position INTEGER NOT NULL,
    level TEXT NOT NULL, description TEXT NOT NULL, score TEXT NOT NULL, result TEXT NOT NULL,
    analysis TEXT NOT NULL, PRIMARY KEY (report_id, item_position, position));
CREATE TABLE IF NOT EXISTS catalogue_tests (
    test_id TEXT PRIMARY KEY, description TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS catalogue_items (
    test_id TEXT NOT NULL REFERENCES catalogue_tests(test_id), position INTEGER NOT NULL,
    item_id TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (test_id, position));
CREATE TABLE IF NOT EXISTS catalogue_requirements (
    test_id TEXT NOT NULL, item_position INTEGER NOT NULL, position INTEGER NOT NULL,
    level TEXT NOT NULL, description TEXT NOT NULL, value TEXT NOT NULL, op TEXT NOT NULL,
    of TEXT NOT NULL, PRIMARY KEY (test_id, item_position, position));
CREATE TABLE IF NOT EXISTS catalogue_scores (
    kind TEXT NOT NULL, vendor_id TEXT NOT NULL, device_id TEXT NOT NULL,
    pattern TEXT NOT NULL, score TEXT NOT NULL, catalogue_id TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS catalogue_scores_gpu ON catalogue_scores (kind, vendor_id, device_id);
)sql";

const char* KindName(ScoreKind kind) {
    switch (kind) {
        case ScoreKind::kGpu:
            return "gpu";
        case ScoreKind::kCpu:
            return "cpu";
        case ScoreKind::kOs:
            return "os";
    }
    return "";
}

// "0x10DE", "10de" and "010de" name the same PCI id.
std::string NormalisedPciId(std::string id) {
    for (char& c : id) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (id.starts_with("0x"))
        id.erase(0, 2);
    const auto first = id.find_first_not_of('0');
    if (first == std::string::npos)
        return id.empty() ? id : "0";
    return id.substr(first);
}

}  // namespace

// A prepared statement from the connection's cache, reset and unbound when it goes, so each SQL
// text is compiled once per connection.
class SqliteStorage::Statement {
  public:
    Statement(Connection& connection, const char* sql) : db_(connection.db) {
        auto& cached = connection.statements[sql];
        if (!cached && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached,
                                          nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("Can't prepare statement: ") +
                                     sqlite3_errmsg(db_));
        }
        stmt_ = cached;
    }
    ~Statement() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::string_view text) {
        Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Bind(int index, std::int64_t number) {
        Check(sqlite3_bind_int64(stmt_, index, number));
        return *this;
    }

    // True while a row is there to read.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        sqlite3_reset(stmt_);
        throw std::runtime_error(std::string("Database step failed: ") + sqlite3_errmsg(db_));
    }
    void Run() {
        while (Step()) {
        }
        sqlite3_reset(stmt_);
    }

    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(stmt_, column); }

  private:
    void Check(int rc) {
        if (rc != SQLITE_OK) {
            throw std::runtime_error(std::string("Can't bind value: ") + sqlite3_errmsg(db_));
        }
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE takes the write lock up front, so a busy database fails here, not half-way.
class SqliteStorage::Transaction {
  public:
    explicit Transaction(Connection& connection) : connection_(connection) {
        connection_.Execute("BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!committed_)
            sqlite3_exec(connection_.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit() {
        connection_.Execute("COMMIT");
        committed_ = true;
    }

  private:
    Connection& connection_;
    bool committed_ = false;
};

SqliteStorage::Connection::Connection(const std::filesystem::path& file, bool writer) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string message = "Can't open database " + file.string() + ": " +
                              (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    sqlite3_busy_timeout(db, 5000);
    if (writer) {
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA synchronous=FULL");
        Execute("PRAGMA foreign_keys=ON");
    } else {
        Execute("PRAGMA query_only=ON");
    }
}

SqliteStorage::Connection::~Connection() {
    for (const auto& [sql, statement] : statements)
        sqlite3_finalize(statement);
    sqlite3_close(db);
}

void SqliteStorage::Connection::Execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = std::string("Database error: ") + (error ? error : "unknown");
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// A read connection of the pool for as long as it lives; WAL readers do not wait for the writer
// or for each other.
class SqliteStorage::Reader {
  public:
    explicit Reader(SqliteStorage& storage) : storage_(storage) {
        {
            const std::lock_guard lock(storage_.readers_mutex_);
            if (!storage_.idle_readers_.empty()) {
                connection_ = std::move(storage_.idle_readers_.back());
                storage_.idle_readers_.pop_back();
            }
        }
        if (!connection_)
            connection_ = std::make_unique<Connection>(storage_.file_, false);
    }
    ~Reader() {
        const std::lock_guard lock(storage_.readers_mutex_);
        storage_.idle_readers_.push_back(std::move(connection_));
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Connection& get() { return *connection_; }

  private:
    SqliteStorage& storage_;
    std::unique_ptr<Connection> connection_;
};

namespace {

// SQLite's memory statistics take one process-wide lock around every allocation, which all
// request threads would queue on. Must run before the library initialises.
void ConfigureSqlite() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

SqliteStorage::SqliteStorage(const std::filesystem::path& file)
    : file_(file), writer_((ConfigureSqlite(), std::make_unique<Connection>(file, true))) {
    Transaction transaction(*writer_);
    writer_->Execute(kSchema);
    transaction.Commit();
}

SqliteStorage::~SqliteStorage() = default;

std::int64_t SqliteStorage::AddReport(const Report& report) {
    const std::lock_guard lock(writer_mutex_);
    Connection& c = *writer_;
    Transaction transaction(c);
    Statement insert(c, "INSERT INTO reports (type, document) VALUES (?1, ?2)");
    insert.Bind(1, std::string_view(&report.type, 1)).Bind(2, report.document).Run();
    const std::int64_t id = sqlite3_last_insert_rowid(c.db);
    InsertReportDetails(c, id, report);
    transaction.Commit();
    return id;
}

void SqliteStorage::InsertReportDetails(Connection& c, std::int64_t id, const Report& report) {
    switch (report.type) {
        case 's':
            Statement(c, "INSERT INTO sessions VALUES (?1, ?2, ?3, ?4)")
                .Bind(1, id)
                .Bind(2, report.session_id)
                .Bind(3, report.computer_id)
                .Bind(4, report.application)
                .Run();
            return;
        case 'i': {
            Statement(c, "INSERT INTO system_reports VALUES (?1, ?2, ?3)")
                .Bind(1, id)
                .Bind(2, report.session_id)
                .Bind(3, report.computer_id)
                .Run();
            Statement record(c, "INSERT INTO system_records VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            std::int64_t position = 0;
            for (const auto& r : report.records) {
                record.Bind(1, id).Bind(2, position++).Bind(3, r.id).Bind(4, r.index);
                record.Bind(5, r.score).Bind(6, r.cid).Bind(7, r.value).Run();
            }
            return;
        }
        case 't': {
            Statement(c, "INSERT INTO tests VALUES (?1, ?2, ?3)")
                .Bind(1, id)
                .Bind(2, report.session_id)
                .Bind(3, report.test_id)
                .Run();
            Statement summary(c, "INSERT INTO test_summary VALUES (?1, ?2, ?3, ?4, ?5)");
            std::int64_t position = 0;
            for (const auto& s : report.summary) {
                summary.Bind(1, id).Bind(2, position++).Bind(3, s.level).Bind(4, s.score);
                summary.Bind(5, s.result).Run();
            }
            Statement item(c, "INSERT INTO test_items VALUES (?1, ?2, ?3, ?4, ?5)");
            Statement level(c,
                            "INSERT INTO test_item_levels VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            std::int64_t item_position = 0;
            for (const auto& i : report.items) {
                item.Bind(1, id).Bind(2, item_position).Bind(3, i.id).Bind(4, i.name);
                item.Bind(5, i.value).Run();
                std::int64_t level_position = 0;
                for (const auto& l : i.levels) {
                    level.Bind(1, id).Bind(2, item_position).Bind(3, level_position++);
                    level.Bind(4, l.level).Bind(5, l.description).Bind(6, l.score);
                    level.Bind(7, l.result).Bind(8, l.analysis).Run();
                }
                ++item_position;
            }
            return;
        }
        default:
            return;
    }
}

std::vector<StoredReport> SqliteStorage::Reports() {
    Reader reader(*this);
    Connection& c = reader.get();
    std::vector<StoredReport> reports;
    Statement select(c, "SELECT id, type, received, document FROM reports ORDER BY id");
    while (select.Step()) {
        StoredReport stored;
        stored.id = select.Integer(0);
        const std::string type = select.Text(1);
        stored.report.type = type.empty() ? '?' : type[0];
        stored.received = select.Text(2);
        stored.report.document = select.Text(3);
        LoadReportDetails(c, stored);
        reports.push_back(std::move(stored));
    }
    return reports;
}

void SqliteStorage::LoadReportDetails(Connection& c, StoredReport& stored) {
    Report& report = stored.report;
    if (report.type == 's') {
        Statement s(c,
                    "SELECT session_id, computer_id, application FROM sessions WHERE report_id=?1");
        if (s.Bind(1, stored.id).Step()) {
            report.session_id = s.Text(0);
            report.computer_id = s.Text(1);
            report.application = s.Text(2);
        }
    } else if (report.type == 'i') {
        Statement s(c, "SELECT session_id, computer_id FROM system_reports WHERE report_id=?1");
        if (s.Bind(1, stored.id).Step()) {
            report.session_id = s.Text(0);
            report.computer_id = s.Text(1);
        }
        Statement r(c,
                    "SELECT value_id, idx, score, cid, value FROM system_records "
                    "WHERE report_id=?1 ORDER BY position");
        r.Bind(1, stored.id);
        while (r.Step()) {
            report.records.push_back({r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4)});
        }
    } else if (report.type == 't') {
        Statement t(c, "SELECT session_id, test_id FROM tests WHERE report_id=?1");
        if (t.Bind(1, stored.id).Step()) {
            report.session_id = t.Text(0);
            report.test_id = t.Text(1);
        }
        Statement s(c,
                    "SELECT level, score, result FROM test_summary WHERE report_id=?1 "
                    "ORDER BY position");
        s.Bind(1, stored.id);
        while (s.Step())
            report.summary.push_back({s.Text(0), s.Text(1), s.Text(2)});
        Statement i(c,
                    "SELECT item_id, name, value FROM test_items WHERE report_id=?1 "
                    "ORDER BY position");
        i.Bind(1, stored.id);
        while (i.Step())
            report.items.push_back({i.Text(0), i.Text(1), i.Text(2), {}});
        Statement l(c,
                    "SELECT item_position, level, description, score, result, analysis "
                    "FROM test_item_levels WHERE report_id=?1 ORDER BY item_position, position");
        l.Bind(1, stored.id);
        while (l.Step()) {
            const auto item = static_cast<size_t>(l.Integer(0));
            if (item < report.items.size()) {
                report.items[item].levels.push_back(
                    {l.Text(1), l.Text(2), l.Text(3), l.Text(4), l.Text(5)});
            }
        }
    }
}

void SqliteStorage::ReplaceTests(const std::vector<CatalogueTest>& tests) {
    const std::lock_guard lock(writer_mutex_);
    Connection& c = *writer_;
    Transaction transaction(c);
    c.Execute(
        "DELETE FROM catalogue_requirements; DELETE FROM catalogue_items; "
        "DELETE FROM catalogue_tests");
    Statement test(c, "INSERT INTO catalogue_tests VALUES (?1, ?2)");
    Statement item(c, "INSERT INTO catalogue_items VALUES (?1, ?2, ?3, ?4)");
    Statement level(c,
                    "INSERT INTO catalogue_requirements VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const auto& t : tests) {
        test.Bind(1, t.id).Bind(2, t.description).Run();
        std::int64_t item_position = 0;
        for (const auto& i : t.items) {
            item.Bind(1, t.id).Bind(2, item_position).Bind(3, i.id).Bind(4, i.name).Run();
            std::int64_t level_position = 0;
            for (const auto& r : i.levels) {
                level.Bind(1, t.id).Bind(2, item_position).Bind(3, level_position++);
                level.Bind(4, r.level).Bind(5, r.description).Bind(6, r.value);
                level.Bind(7, r.op).Bind(8, r.of).Run();
            }
            ++item_position;
        }
    }
    transaction.Commit();
}

void SqliteStorage::ReplaceScores(const std::vector<ScoreEntry>& scores) {
    const std::lock_guard lock(writer_mutex_);
    Connection& c = *writer_;
    Transaction transaction(c);
    c.Execute("DELETE FROM catalogue_scores");
    Statement insert(c, "INSERT INTO catalogue_scores VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto& s : scores) {
        const bool gpu = s.kind == ScoreKind::kGpu;
        insert.Bind(1, KindName(s.kind));
        insert.Bind(2, gpu ? NormalisedPciId(s.vendor_id) : std::string());
        insert.Bind(3, gpu ? NormalisedPciId(s.device_id) : std::string());
        insert.Bind(4, s.pattern).Bind(5, s.score).Bind(6, s.catalogue_id).Run();
    }
    transaction.Commit();
}

bool SqliteStorage::CataloguesEmpty() {
    Reader reader(*this);
    Connection& c = reader.get();
    Statement count(c,
                    "SELECT (SELECT count(*) FROM catalogue_tests) + "
                    "(SELECT count(*) FROM catalogue_scores)");
    return count.Step() && count.Integer(0) == 0;
}

std::optional<CatalogueTest> SqliteStorage::FindTest(const std::string& id) {
    Reader reader(*this);
    Connection& c = reader.get();
    Statement test(c, "SELECT description FROM catalogue_tests WHERE test_id=?1");
    if (!test.Bind(1, id).Step())
        return std::nullopt;
    CatalogueTest found{id, test.Text(0), {}};
    Statement items(c,
                    "SELECT item_id, name FROM catalogue_items WHERE test_id=?1 ORDER BY position");
    items.Bind(1, id);
    while (items.Step())
        found.items.push_back({items.Text(0), items.Text(1), {}});
    Statement levels(c,
                     "SELECT item_position, level, description, value, op, of "
                     "FROM catalogue_requirements WHERE test_id=?1 "
                     "ORDER BY item_position, position");
    levels.Bind(1, id);
    while (levels.Step()) {
        const auto item = static_cast<size_t>(levels.Integer(0));
        if (item < found.items.size()) {
            found.items[item].levels.push_back(
                {levels.Text(1), levels.Text(2), levels.Text(3), levels.Text(4), levels.Text(5)});
        }
    }
    return found;
}

std::optional<ScoreMatch> SqliteStorage::MatchGpu(const std::string& vendor_id,
                                                  const std::string& device_id) {
    Reader reader(*this);
    Connection& c = reader.get();
    // A row for the exact device wins over the vendor-wide row: its id sorts after the empty
    // one, and the index gives that order without a sort.
    Statement match(c,
                    "SELECT score, catalogue_id FROM catalogue_scores "
                    "WHERE kind='gpu' AND vendor_id=?1 AND device_id IN (?2, '') "
                    "ORDER BY device_id DESC LIMIT 1");
    match.Bind(1, NormalisedPciId(vendor_id)).Bind(2, NormalisedPciId(device_id));
    if (!match.Step())
        return std::nullopt;
    return ScoreMatch{match.Text(0), match.Text(1)};
}

std::optional<ScoreMatch> SqliteStorage::MatchText(ScoreKind kind, const std::string& text) {
    Reader reader(*this);
    Connection& c = reader.get();
    // Few rows match; choosing the longest here spares the database a sort per request.
    Statement match(c,
                    "SELECT length(pattern), score, catalogue_id FROM catalogue_scores "
                    "WHERE kind=?1 AND pattern<>'' AND instr(lower(?2), lower(pattern))>0");
    match.Bind(1, KindName(kind)).Bind(2, text);
    std::optional<ScoreMatch> best;
    std::int64_t best_length = 0;
    while (match.Step()) {
        if (match.Integer(0) > best_length) {
            best_length = match.Integer(0);
            best = ScoreMatch{match.Text(1), match.Text(2)};
        }
    }
    return best;
}

}  // namespace kvo::service
