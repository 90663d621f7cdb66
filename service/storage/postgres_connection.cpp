#include "postgres_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

namespace kvo::service {

namespace {

// Results of a pipeline are read back after each slice, so neither side's socket buffer fills
// with results the other does not read.
constexpr size_t kPipelineSlice = 256;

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
    if (at == std::string::npos || colon >= at) {
        return {};
    }
    const std::string password = authority.substr(colon + 1, at - colon - 1);
    if (password.empty()) {
        return {};
    }
    std::string decoded;
    for (std::size_t i = 0; i < password.size(); ++i) {
        const bool escape = password[i] == '%' && i + 2 < password.size() &&
                            std::isxdigit(static_cast<unsigned char>(password[i + 1])) &&
                            std::isxdigit(static_cast<unsigned char>(password[i + 2]));
        decoded += escape ? static_cast<char>(std::stoi(password.substr(i + 1, 2), nullptr, 16))
                          : password[i];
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
        const bool secret = std::any_of(passwords.begin(), passwords.end(), [&](const auto& p) {
            return quoted.find(p) != std::string::npos ||
                   (!quoted.empty() && p.find(quoted) != std::string::npos);
        });
        out += message.substr(at, open - at) + (secret ? "\"(left out)\"" : "\"" + quoted + "\"");
        at = close + 1;
    }
    return out + message.substr(at);
}

}  // namespace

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
    if (length == 4) {
        return static_cast<std::int32_t>(value);
    }
    return static_cast<std::int64_t>(value);
}

std::int64_t PostgresConnection::Result::Affected() const {
    const char* count = PQcmdTuples(result_.get());
    return count && *count ? std::stoll(count) : 0;
}

PostgresConnection::PostgresConnection(const std::string& conninfo)
    : conn_(PQconnectdb(conninfo.c_str())) {
    if (!conn_) {
        throw std::runtime_error("Can't connect to PostgreSQL: out of memory");
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        // The database, host and user say which server was meant; the URI may hold a password.
        const std::string message =
            "Can't connect to PostgreSQL database \"" +
            std::string(PQdb(conn_) ? PQdb(conn_) : "") + "\" on " +
            (PQhost(conn_) ? PQhost(conn_) : "") + " port " + (PQport(conn_) ? PQport(conn_) : "") +
            " as \"" + (PQuser(conn_) ? PQuser(conn_) : "") +
            "\": " + WithoutPassword(Trimmed(PQerrorMessage(conn_)), conninfo);
        PQfinish(conn_);
        throw std::runtime_error(message);
    }
    // The server's notices (e.g. "relation exists") are not the service's log lines.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

PostgresConnection::~PostgresConnection() {
    PQfinish(conn_);
}

bool PostgresConnection::Healthy() const {
    return PQstatus(conn_) == CONNECTION_OK;
}

bool PostgresConnection::Reusable() const {
    return Healthy() && PQpipelineStatus(conn_) == PQ_PIPELINE_OFF &&
           PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

void PostgresConnection::Fail(const std::string& what) const {
    throw std::runtime_error("Database error: " + what + Trimmed(PQerrorMessage(conn_)));
}

void PostgresConnection::Execute(const char* sql) {
    const Result result(PQexec(conn_, sql));
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Fail("");
    }
}

const std::string& PostgresConnection::Prepared(const char* sql) {
    auto found = prepared_.find(sql);
    if (found != prepared_.end()) {
        return found->second;
    }
    const std::string name = "s" + std::to_string(prepared_.size());
    const Result result(PQprepare(conn_, name.c_str(), sql, 0, nullptr));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        Fail("can't prepare statement: ");
    }
    return prepared_.emplace(sql, name).first->second;
}

PostgresConnection::Result PostgresConnection::Run(const char* sql,
                                                   const std::vector<Param>& params) {
    const std::string& name = Prepared(sql);
    std::vector<const char*> values;
    std::vector<int> lengths, formats(params.size(), 1);
    for (const auto& param : params) {
        values.push_back(param.bytes().data());
        lengths.push_back(static_cast<int>(param.bytes().size()));
    }
    Result result(PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.size()),
                                 values.data(), lengths.data(), formats.data(), 1));
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Fail("");
    }
    return result;
}

void PostgresConnection::Stream(const char* sql, const std::vector<Param>& params,
                                const std::function<void(const Result& row)>& row) {
    Prepared(sql);
    Send({sql, params});
    if (!PQsetSingleRowMode(conn_)) {
        Fail("can't stream rows: ");
    }
    std::exception_ptr failed;
    std::string error;
    while (PGresult* next = PQgetResult(conn_)) {
        const Result result(next);
        const auto status = PQresultStatus(next);
        if (status == PGRES_FATAL_ERROR && error.empty()) {
            error = Trimmed(PQresultErrorMessage(next));
        }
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
    if (!error.empty()) {
        throw std::runtime_error("Database error: " + error);
    }
}

void PostgresConnection::Send(const Call& call) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats(call.params.size(), 1);
    for (const auto& param : call.params) {
        values.push_back(param.bytes().data());
        lengths.push_back(static_cast<int>(param.bytes().size()));
    }
    const int sent = PQsendQueryPrepared(conn_, prepared_.at(call.sql).c_str(),
                                         static_cast<int>(call.params.size()), values.data(),
                                         lengths.data(), formats.data(), 1);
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
    for (size_t slice = 0; slice < calls.size() && error.empty(); slice += kPipelineSlice) {
        const size_t end = std::min(calls.size(), slice + kPipelineSlice);
        for (size_t i = slice; i < end; ++i) {
            Send(calls[i]);
        }
        if (!PQpipelineSync(conn_)) {
            Fail("can't end a pipeline: ");
        }
        for (size_t i = slice; i < end; ++i) {
            Result result(PQgetResult(conn_));
            const auto status = PQresultStatus(result.get());
            if (status == PGRES_FATAL_ERROR && error.empty()) {
                error = Trimmed(PQresultErrorMessage(result.get()));
            }
            if (status == PGRES_FATAL_ERROR && !Healthy()) {
                Fail("");
            }
            results.push_back(std::move(result));
            while (PGresult* rest = PQgetResult(conn_)) {  // the NULL that ends each statement
                PQclear(rest);
            }
        }
        const Result sync(PQgetResult(conn_));
        if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
            Fail("pipeline out of step: ");
        }
    }
    PQexitPipelineMode(conn_);
    if (!error.empty()) {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
            Execute("ROLLBACK");
        }
        throw std::runtime_error("Database error: " + error);
    }
    return results;
}

}  // namespace kvo::service
