// One libpq connection to PostgreSQL. Every statement that takes values is a prepared statement
// (prepared once per connection, on first use, named after its place in the cache) with bound
// parameters; texts and bytes travel in binary form, so a document is stored byte for byte.
// A list of calls can be sent as one pipeline: one round trip for a whole transaction. With a
// deadline, connecting, every statement (statement_timeout) and every wait for the server (a
// poll bound, which holds even when the server is stopped and its kernel still takes the bytes)
// end within it: past it the call throws StorageUnavailable and the connection is not reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace kvo::service {

class PostgresConnection {
  public:
    // A bound value: text or bytes (binary, as they are) or a 64-bit integer. An integer
    // parameter is written "$N::int8" in the statement.
    class Param {
      public:
        Param(std::string_view text) : bytes_(text) {}    // NOLINT: implicit on purpose
        Param(const std::string& text) : bytes_(text) {}  // NOLINT
        Param(const char* text) : bytes_(text) {}         // NOLINT
        Param(std::int64_t number);                       // NOLINT
        const std::string& bytes() const { return bytes_; }

      private:
        std::string bytes_;
    };

    // The rows of one statement, every column in binary form.
    class Result {
      public:
        explicit Result(pg_result* result) : result_(result, &Clear) {}
        int Rows() const;
        std::string Text(int row, int column) const;
        // An int4 or int8 column.
        std::int64_t Integer(int row, int column) const;
        std::int64_t Affected() const;
        pg_result* get() const { return result_.get(); }

      private:
        static void Clear(pg_result* result);
        std::unique_ptr<pg_result, void (*)(pg_result*)> result_;
    };

    struct Call {
        const char* sql;
        std::vector<Param> params;
    };

    // Connects with a libpq URI or key=value string. Throws std::runtime_error naming the
    // database, host and user and libpq's reason; never the password.
    // No deadline: wait as long as the server takes.
    using Deadline = std::chrono::milliseconds;

    explicit PostgresConnection(const std::string& conninfo, Deadline deadline = {});
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // A statement without values (BEGIN, COMMIT, a migration script).
    void Execute(const char* sql);
    // `sql` is a literal: its statement is prepared once per connection, known by its address.
    Result Run(const char* sql, const std::vector<Param>& params = {});
    // A statement put together at run time, sent unprepared each time.
    Result RunBuilt(const std::string& sql, const std::vector<Param>& params);
    // The rows of a query one at a time as the server sends them (row 0 of each result), so a
    // large answer is never held whole. When `row` throws, the rest is read and dropped and the
    // error goes on.
    void Stream(const char* sql, const std::vector<Param>& params,
                const std::function<void(const Result& row)>& row);
    // The calls in one round trip; returns their results in order. When one fails the rest are
    // skipped, the open transaction is rolled back and the first error is thrown.
    std::vector<Result> Pipeline(const std::vector<Call>& calls);
    // False once the server has gone or a call left the connection mid-way (in a pipeline or
    // a transaction); such a connection is closed, not handed out again.
    bool Reusable() const;
    // Whether a connection that was idle may be used, having read whatever the server sent
    // meanwhile without waiting: false once the server ended the session or closed the socket.
    bool StillOpen();

  private:
    bool Healthy() const;
    const std::string& Prepared(const char* sql);
    void Send(const Call& call);
    // Sends what libpq holds, then the next result once whole (null after a statement's last),
    // within the deadline.
    pg_result* NextResult();
    // The results of a statement sent, to its end; throws on the first that failed.
    Result Finish(const std::string& what);
    // Waits for the socket within the deadline; past it the connection is given up.
    void Wait(bool writing);
    [[noreturn]] void Fail(const std::string& what) const;

    pg_conn* conn_ = nullptr;
    Deadline deadline_;
    bool abandoned_ = false;  // a wait ran out: the server may answer at any time later
    std::map<const char*, std::string> prepared_;  // SQL literal -> statement name
};

}  // namespace kvo::service
