/*
 * Drives one libpq connection through its asynchronous calls, so that waits for the server can be
 * bounded by the deadline. A statement is queued by one of the PQsend functions; NextResult then
 * flushes it, waits on the socket and hands back one whole result at a time. Finish reads a
 * statement's results up to the closing null, while Stream and Pipeline do that reading
 * themselves, because libpq takes no further ordinary statement until the null has been read.
 * Failures that may pass leave as StorageUnavailable, others as std::runtime_error. The
 * prepared-statement cache and the abandoned flag last as long as the connection.
 */
#include "postgres_connection.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <stdexcept>

#include "storage.h"

namespace kvo::service {

namespace {

// Results of a pipeline are read back after each slice, so neither side's socket buffer fills
// with results the other does not read.
constexpr size_t kPipelineSlice = 256;

// A statement's values as libpq takes them, every one in binary form.
struct Values {
    // Borrows the bytes of `params`, so the list must outlive this object. Format 1 marks a value
    // as binary.
    explicit Values(const std::vector<PostgresConnection::Param>& params)
        : count(static_cast<int>(params.size())), formats(params.size(), 1) {
        // Binary values may hold zero bytes, so libpq needs each length. An empty text has length
        // 0 but a non-null pointer, which makes it an empty value and not an SQL NULL.
        for (const auto& param : params) {
            data.push_back(param.bytes().data());
            lengths.push_back(static_cast<int>(param.bytes().size()));
        }
    }
    int count;
    std::vector<const char*> data;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// libpq ends its messages with a newline, which would break up the one-line errors built from
// them. Null gives an empty text.
std::string Trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The password of a connection URI: after the user name, up to the last "@" before the host.
// Found by shape, not by libpq, since it is wanted when libpq could not read the URI; also
// percent-decoded, as libpq shows it.
std::vector<std::string> Passwords(const std::string& conninfo) {
    const auto scheme = conninfo.find("://");
    if (scheme == std::string::npos) {
        return {};
    }
    const std::string rest = conninfo.substr(scheme + 3);
    const std::string authority = rest.substr(0, rest.find_first_of("/?"));
    const auto at = authority.rfind('@');
    const auto colon = authority.find(':');
    // A missing colon is npos, which is above any position of the "@", so it ends here too. In
    // "kvo@db:5432" the first colon comes after the "@" and belongs to the port.
    if (at == std::string::npos || colon >= at) {
        return {};
    }
    const std::string password = authority.substr(colon + 1, at - colon - 1);
    // An empty text is found inside any other, so as a password it would blank out each quoted
    // part of the message.
    if (password.empty()) {
        return {};
    }
    std::string decoded;
    for (std::size_t i = 0; i < password.size(); ++i) {
        // Both digits must lie inside the password; a "%" without two hex digits after it is kept
        // as it stands.
        const bool escape = password[i] == '%' && i + 2 < password.size() &&
                            std::isxdigit(static_cast<unsigned char>(password[i + 1])) &&
                            std::isxdigit(static_cast<unsigned char>(password[i + 2]));
        decoded += escape ? static_cast<char>(std::stoi(password.substr(i + 1, 2), nullptr, 16))
                          : password[i];
        // Skips the two digits; the loop's own step passes the "%".
        i += escape ? 2 : 0;
    }
    return {password, decoded};
}

// libpq quotes the part of a connection string it could not read, which may be the password
// or the whole string: every quoted part that holds a password, or is part of one, is left out.
std::string WithoutPassword(const std::string& message, const std::string& conninfo) {
    const std::vector<std::string> passwords = Passwords(conninfo);
    std::string out;
    std::size_t at = 0;
    for (std::size_t open; (open = message.find('"', at)) != std::string::npos;) {
        const std::size_t close = message.find('"', open + 1);
        if (close == std::string::npos) {
            break;
        }
        const std::string quoted = message.substr(open + 1, close - open - 1);
        // The test runs both ways: libpq may quote the whole string around the password, or a
        // piece cut out of it. An empty quoted part is excepted, since it would count as a piece
        // of any password.
        const bool secret = std::any_of(passwords.begin(), passwords.end(), [&](const auto& p) {
            return quoted.find(p) != std::string::npos ||
                   (!quoted.empty() && p.find(quoted) != std::string::npos);
        });
        out += message.substr(at, open - at) + (secret ? "\"(left out)\"" : "\"" + quoted + "\"");
        // Continues behind the closing quote, or that quote would be taken for the next opening
        // one.
        at = close + 1;
    }
    return out + message.substr(at);
}

// The database, host, port and user of a connection, as an error names them.
std::string WhereTo(pg_conn* conn) {
    // Appending a null pointer to a std::string is undefined, so a field libpq does not know
    // becomes empty.
    const auto field = [](const char* value) { return value ? value : ""; };
    std::string where = "database \"";
    where.append(field(PQdb(conn))).append("\" on ").append(field(PQhost(conn)));
    where.append(" port ").append(field(PQport(conn))).append(" as \"");
    return where.append(field(PQuser(conn))).append("\"");
}

// Whether the socket turned readable (or writable) within `timeout_ms` (-1: no limit).
bool SocketReady(int socket, bool writing, std::int64_t timeout_ms) {
    pollfd descriptor{
        .fd = socket, .events = static_cast<short>(writing ? POLLOUT : POLLIN), .revents = 0};
    while (true) {
        const int ready = poll(&descriptor, 1, static_cast<int>(timeout_ms));
        // A signal restarts the poll. Any other poll error returns true, as a hang-up on the
        // socket does: the libpq call that follows then meets the error and can report its reason.
        if (ready >= 0 || errno != EINTR) {
            return ready != 0;
        }
    }
}

// A statement the server could not run now but may later: cancelled for its statement_timeout,
// or the server shutting down, restarting or losing the connection (SQLSTATE classes 57 and 08).
bool WorthRetrying(const pg_result* result) {
    // An error raised by libpq itself may carry no SQLSTATE; it counts as not worth retrying. A
    // cancelled query (57014) is worth it, a duplicate key (23505) is not.
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const std::string_view code = state != nullptr ? state : "";
    return code.starts_with("57") || code.starts_with("08");
}

}  // namespace

// Writes the number as PostgreSQL's binary int8, highest byte first: 258 becomes six zero bytes,
// then 1 and 2. The shifts work on the unsigned value, so -1 becomes eight bytes of 0xff.
PostgresConnection::Param::Param(std::int64_t number) : bytes_(8, '\0') {
    const auto value = static_cast<std::uint64_t>(number);
    for (int i = 0; i < 8; ++i) {
        bytes_[static_cast<size_t>(i)] = static_cast<char>((value >> (56 - 8 * i)) & 0xff);
    }
}

void PostgresConnection::Result::Clear(pg_result* result) {
    PQclear(result);
}

int PostgresConnection::Result::Rows() const {
    return PQntuples(result_.get());
}

// The length comes from libpq and not from a terminating zero, so zero bytes in a document
// survive. An SQL NULL reads as an empty text.
std::string PostgresConnection::Result::Text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

std::int64_t PostgresConnection::Result::Integer(int row, int column) const {
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row, column));
    const int length = PQgetlength(result_.get(), row, column);
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i) {
        value = (value << 8) | bytes[i];
    }
    // An int4 needs its sign carried over: -1 arrives as four 0xff bytes and adds up to
    // 4294967295, which the 32-bit cast turns back into -1. A NULL has no bytes and reads as 0.
    if (length == 4) {
        return static_cast<std::int32_t>(value);
    }
    return static_cast<std::int64_t>(value);
}

// Commands without a row count, such as BEGIN, give an empty text here, which counts as 0.
std::int64_t PostgresConnection::Result::Affected() const {
    const char* count = PQcmdTuples(result_.get());
    return count && *count ? std::stoll(count) : 0;
}

PostgresConnection::PostgresConnection(const std::string& conninfo, Deadline deadline)
    : deadline_(deadline) {
    // Keywords before the expanded connection string are defaults it may override.
    const std::string seconds = std::to_string(
        std::max<std::int64_t>(2, std::chrono::ceil<std::chrono::seconds>(deadline).count()));
    const std::string millis = std::to_string(deadline.count());
    const bool bounded = deadline.count() > 0;
    // connect_timeout takes whole seconds and tcp_user_timeout milliseconds: a deadline of 4200 ms
    // gives "5" and "4200".
    const char* keywords[] = {bounded ? "connect_timeout" : "dbname",
                              bounded ? "tcp_user_timeout" : nullptr, "dbname", nullptr};
    const char* values[] = {bounded ? seconds.c_str() : conninfo.c_str(), millis.c_str(),
                            conninfo.c_str(), nullptr};
    // Without a deadline both arrays are entered at their third place, so libpq sees just dbname
    // and the closing null.
    conn_ = PQconnectStartParams(bounded ? keywords : keywords + 2, bounded ? values : values + 2,
                                 /*expand_dbname=*/1);
    if (!conn_) {
        throw std::runtime_error("Can't connect to PostgreSQL: out of memory");
    }
    // One end time for the whole handshake; otherwise each of its round trips could use up a full
    // deadline.
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    // A connection string libpq could not read fails before any socket exists.
    PostgresPollingStatusType step =
        PQstatus(conn_) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    // libpq wants the first wait to be for writing. The socket is asked for again in each round,
    // since PQconnectPoll may change it, for instance when it goes on to another host.
    for (; step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED; step = PQconnectPoll(conn_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        // Once the time is up `left` is negative, which poll would take as no limit, so it is held
        // at 0.
        if (!SocketReady(PQsocket(conn_), step == PGRES_POLLING_WRITING,
                         bounded ? std::max<std::int64_t>(left.count(), 0) : -1)) {
            // The names belong to the connection and must be copied before PQfinish. The
            // connection is closed here because no destructor runs when a constructor throws.
            std::string where = WhereTo(conn_);
            PQfinish(conn_);
            throw StorageUnavailable("Can't connect to PostgreSQL " +
                                     where.append(": no answer within ") + millis + " ms");
        }
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        // The database, host and user say which server was meant; the URI may hold a password.
        const std::string message = "Can't connect to PostgreSQL " + WhereTo(conn_) + ": " +
                                    WithoutPassword(Trimmed(PQerrorMessage(conn_)), conninfo);
        PQfinish(conn_);
        throw std::runtime_error(message);
    }
    // The server's notices (e.g. "relation exists") are not the service's log lines.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // In blocking mode a send to a server that stopped reading could hang past the deadline. Now
    // the send functions may leave bytes queued, and NextResult flushes them.
    PQsetnonblocking(conn_, 1);
    if (bounded) {
        Execute(("SET statement_timeout = " + millis).c_str());
    }
}

PostgresConnection::~PostgresConnection() {
    PQfinish(conn_);
}

// After a wait ran out libpq still calls the connection good, but the late answer would be read as
// that of the next statement; `abandoned_` rules that out.
bool PostgresConnection::Healthy() const {
    return PQstatus(conn_) == CONNECTION_OK && !abandoned_;
}

bool PostgresConnection::Reusable() const {
    return Healthy() && PQpipelineStatus(conn_) == PQ_PIPELINE_OFF &&
           PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

// For failures of a libpq call, whose reason is kept on the connection. A statement the server
// refused has its reason on the result, where Finish, Stream and Pipeline read it.
void PostgresConnection::Fail(const std::string& what) const {
    const std::string message = "Database error: " + what + Trimmed(PQerrorMessage(conn_));
    // The server went away (shut down, killed, the network cut): a new connection may work.
    if (PQstatus(conn_) != CONNECTION_OK) {
        throw StorageUnavailable(message);
    }
    throw std::runtime_error(message);
}

bool PostgresConnection::StillOpen() {
    // An idle connection hears from the server only when it ends the session (a shutdown's
    // FATAL message, then the close) or reports a parameter; reading that settles which.
    if (Healthy() && SocketReady(PQsocket(conn_), false, 0)) {
        // The return value is not needed: a lost connection shows in the status, which Reusable
        // checks.
        PQconsumeInput(conn_);
    }
    return Reusable();
}

// Uses the simple query protocol, which takes several statements in one text, as a migration
// script has them.
void PostgresConnection::Execute(const char* sql) {
    if (!PQsendQuery(conn_, sql)) {
        Fail("");
    }
    Finish("");
}

void PostgresConnection::Wait(bool writing) {
    if (!SocketReady(PQsocket(conn_), writing, deadline_.count() > 0 ? deadline_.count() : -1)) {
        // Set before throwing, so that Reusable is false by the time the pool gets the connection
        // back.
        abandoned_ = true;
        throw StorageUnavailable("Database error: no answer within " +
                                 std::to_string(deadline_.count()) + " ms");
    }
}

pg_result* PostgresConnection::NextResult() {
    while (true) {
        const int flushed = PQflush(conn_);
        if (flushed < 0) {
            Fail("can't send: ");
        }
        // PQgetResult would block without a deadline while the result is incomplete, so it is
        // called just when PQisBusy says it will not.
        if (flushed == 0 && !PQisBusy(conn_)) {
            return PQgetResult(conn_);
        }
        // PQflush returns 1 while bytes are left to send. Input is read even after a wait for
        // writing, since a server busy sending results may take no more until they are read.
        Wait(flushed == 1);
        if (!PQconsumeInput(conn_)) {
            Fail("");
        }
    }
}

PostgresConnection::Result PostgresConnection::Finish(const std::string& what) {
    Result last(nullptr);
    std::string error;
    bool timed_out = false;
    // Reads on after an error, so the connection is free for the next statement; the first error
    // is the one reported. For a script the result of its last statement is returned.
    while (pg_result* next = NextResult()) {
        const auto status = PQresultStatus(next);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty()) {
            error = Trimmed(PQresultErrorMessage(next));
            timed_out = WorthRetrying(next);
        }
        last = Result(next);
    }
    if (timed_out) {
        throw StorageUnavailable("Database error: " + what + error);
    }
    if (!error.empty()) {
        throw std::runtime_error("Database error: " + what + error);
    }
    // No result at all means that the connection broke before one arrived.
    if (last.get() == nullptr) {
        Fail(what);
    }
    return last;
}

// The cache compares addresses, not texts: `sql` must stay in place with the same text as long as
// the connection lives. The returned reference stays valid when more statements are added, as map
// nodes do not move.
const std::string& PostgresConnection::Prepared(const char* sql) {
    auto found = prepared_.find(sql);
    if (found != prepared_.end()) {
        return found->second;
    }
    const std::string name = "s" + std::to_string(prepared_.size());
    // No parameter types are given, so the server infers them from the statement, helped by casts
    // such as "$1::int8".
    if (!PQsendPrepare(conn_, name.c_str(), sql, 0, nullptr)) {
        Fail("can't prepare statement: ");
    }
    Finish("can't prepare statement: ");
    // Stored after the server accepted it; a statement that failed to prepare is tried afresh next
    // time.
    return prepared_.emplace(sql, name).first->second;
}

PostgresConnection::Result PostgresConnection::Run(const char* sql,
                                                   const std::vector<Param>& params) {
    const std::string& name = Prepared(sql);
    const Values values(params);
    if (!PQsendQueryPrepared(conn_, name.c_str(), values.count, values.data.data(),
                             values.lengths.data(), values.formats.data(), 1)) {
        Fail("can't send statement: ");
    }
    return Finish("");
}

// Leaves the cache alone, because a text built at run time may be freed and its address reused by
// another.
PostgresConnection::Result PostgresConnection::RunBuilt(const std::string& sql,
                                                        const std::vector<Param>& params) {
    const Values values(params);
    if (!PQsendQueryParams(conn_, sql.c_str(), values.count, nullptr, values.data.data(),
                           values.lengths.data(), values.formats.data(), 1)) {
        Fail("can't send statement: ");
    }
    return Finish("");
}

void PostgresConnection::Stream(const char* sql, const std::vector<Param>& params,
                                const std::function<void(const Result& row)>& row) {
    // Send looks the name up with at(), which throws for a statement not yet prepared.
    Prepared(sql);
    Send({sql, params});
    // Must come right after the send and before the first result is read, or libpq refuses it.
    if (!PQsetSingleRowMode(conn_)) {
        Fail("can't stream rows: ");
    }
    std::exception_ptr failed;
    std::string error;
    while (PGresult* next = NextResult()) {
        const Result result(next);
        const auto status = PQresultStatus(next);
        if (status == PGRES_FATAL_ERROR && error.empty()) {
            error = Trimmed(PQresultErrorMessage(next));
        }
        // The result that closes the rows has a different status and holds none, so `row` does not
        // see it.
        if (status != PGRES_SINGLE_TUPLE || failed) {
            continue;
        }
        try {
            row(result);
        } catch (...) {
            failed = std::current_exception();
        }
    }
    if (failed) {
        std::rethrow_exception(failed);
    }
    // The server can fail midway, so `row` may already have had part of the answer.
    if (!error.empty()) {
        throw std::runtime_error("Database error: " + error);
    }
}

// Returns without waiting for an answer. libpq copies the values into its buffer, so `values` may
// go away afterwards.
void PostgresConnection::Send(const Call& call) {
    const Values values(call.params);
    const int sent =
        PQsendQueryPrepared(conn_, prepared_.at(call.sql).c_str(), values.count, values.data.data(),
                            values.lengths.data(), values.formats.data(), 1);
    if (!sent) {
        Fail("can't send statement: ");
    }
}

std::vector<PostgresConnection::Result> PostgresConnection::Pipeline(
    const std::vector<Call>& calls) {
    // Prepared before the pipeline starts, so the pipeline holds nothing else.
    for (const auto& call : calls) {
        Prepared(call.sql);
    }
    if (!PQenterPipelineMode(conn_)) {
        Fail("can't start a pipeline: ");
    }
    std::vector<Result> results;
    results.reserve(calls.size());
    std::string error;
    bool timed_out = false;
    // 600 calls go out as 256, 256 and 88. A sync between slices does not end a transaction opened
    // by an explicit BEGIN, so they can share one; after an error no further slice is sent.
    for (size_t slice = 0; slice < calls.size() && error.empty(); slice += kPipelineSlice) {
        const size_t end = std::min(calls.size(), slice + kPipelineSlice);
        for (size_t i = slice; i < end; ++i) {
            Send(calls[i]);
        }
        if (!PQpipelineSync(conn_)) {
            Fail("can't end a pipeline: ");
        }
        for (size_t i = slice; i < end; ++i) {
            Result result(NextResult());
            const auto status = PQresultStatus(result.get());
            // The server skips the calls after a failed one up to the sync, and libpq reports them
            // as aborted, not as fatal, so the error kept is the cause.
            if (status == PGRES_FATAL_ERROR && error.empty()) {
                error = Trimmed(PQresultErrorMessage(result.get()));
                timed_out = WorthRetrying(result.get());
            }
            // With the connection gone the remaining results will not come.
            if (status == PGRES_FATAL_ERROR && !Healthy()) {
                Fail("");
            }
            results.push_back(std::move(result));
            while (PGresult* rest = NextResult()) {  // the NULL that ends each statement
                PQclear(rest);
            }
        }
        // The sync has a result of its own with no null after it; reading one more here would take
        // from the next slice.
        const Result sync(NextResult());
        if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
            Fail("pipeline out of step: ");
        }
    }
    // Comes before the ROLLBACK, which Execute sends by the simple protocol, not allowed inside a
    // pipeline.
    PQexitPipelineMode(conn_);
    if (!error.empty()) {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
            Execute("ROLLBACK");
        }
        if (timed_out) {
            throw StorageUnavailable("Database error: " + error);
        }
        throw std::runtime_error("Database error: " + error);
    }
    return results;
}

}  // namespace kvo::service
