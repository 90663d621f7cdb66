// What the service keeps: the reports the control sends and the catalogues it answers from.
// The service talks to this interface only; SqliteStorage (embedded, the default) and
// PostgresStorage (several instances on one server database) implement it, and
// StorageFactory picks one from a database URL. Every call is thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "webhook_store.h"

namespace kvo::service {

// One requirement level of a tested item, as the control reports it.
struct ReportedLevel {
    std::string level;  // "min", "rec" or "opt"
    std::string description;
    std::string score;
    std::string result;
    std::string analysis;
};

struct ReportedItem {
    std::string id;
    std::string name;
    std::string value;
    std::vector<ReportedLevel> levels;
};

struct ReportedSummary {
    std::string level;
    std::string score;
    std::string result;
};

struct ReportedRecord {
    std::string id;
    std::string index;
    std::string score;
    std::string cid;
    std::string value;
};

// The kinds of report the control sends. Each goes by one letter on the wire, in the database
// and on the command line: "s", "i", "t".
enum class ReportKind { kSession, kSystem, kTest };

inline std::string_view ReportKindLetter(ReportKind kind) {
    return kind == ReportKind::kSession ? "s" : kind == ReportKind::kSystem ? "i" : "t";
}
inline std::optional<ReportKind> ReportKindOfLetter(std::string_view letter) {
    for (const ReportKind kind : {ReportKind::kSession, ReportKind::kSystem, ReportKind::kTest}) {
        if (letter == ReportKindLetter(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}
// The kind of a stored row; throws std::runtime_error for a letter no release wrote.
inline ReportKind StoredReportKind(std::string_view letter) {
    if (const std::optional<ReportKind> kind = ReportKindOfLetter(letter)) {
        return *kind;
    }
    throw std::runtime_error("a stored report has the unknown type \"" + std::string(letter) +
                             "\"");
}
// A filter's letter, empty for every kind.
inline std::string ReportKindFilter(const std::optional<ReportKind>& kind) {
    return kind ? std::string(ReportKindLetter(*kind)) : std::string();
}
// The word the fleet view uses: "session", "system", "test".
inline std::string_view ReportKindWord(ReportKind kind) {
    return kind == ReportKind::kSession  ? "session"
           : kind == ReportKind::kSystem ? "system"
                                         : "test";
}

// A LoadXmlDoc report: the document kept whole and the fields read from it. A document that could
// not be read leaves the fields empty; it is stored all the same.
struct Report {
    ReportKind type = ReportKind::kSession;
    std::string document;
    std::string session_id;
    std::string computer_id;
    std::string application;              // session reports
    std::vector<ReportedRecord> records;  // system reports
    std::string test_id;                  // test reports
    std::vector<ReportedSummary> summary;
    std::vector<ReportedItem> items;
};

struct StoredReport {
    std::int64_t id = 0;
    std::string received;  // UTC, ISO 8601
    Report report;
};

// One requirement level of a catalogue test item.
struct Requirement {
    std::string level;  // "min", "rec" or "opt"
    std::string description;
    std::string value;
    std::string op;  // ge, gt, le, lt, eq, ne, contains
    std::string of;  // "value" or "score"
};

struct RequirementItem {
    std::string id;  // a value id, e.g. "71063"
    std::string name;
    std::vector<Requirement> levels;
};

struct CatalogueTest {
    std::string id;
    std::string description;
    std::vector<RequirementItem> items;
};

enum class ScoreKind { kGpu, kCpu, kOs };

// A kind as the scores tables keep it: "gpu", "cpu", "os".
inline const char* ScoreKindName(ScoreKind kind) {
    return kind == ScoreKind::kGpu ? "gpu" : kind == ScoreKind::kCpu ? "cpu" : "os";
}
inline ScoreKind ScoreKindNamed(std::string_view name) {
    return name == "gpu" ? ScoreKind::kGpu : name == "cpu" ? ScoreKind::kCpu : ScoreKind::kOs;
}

// A scores catalogue row. GPUs match by vendor and device id (an empty device id stands for
// every device of the vendor); CPUs and operating systems by a pattern contained in the text.
struct ScoreEntry {
    ScoreKind kind = ScoreKind::kGpu;
    std::string vendor_id;
    std::string device_id;
    std::string pattern;
    std::string score;
    std::string catalogue_id;
};

struct ScoreMatch {
    std::string score;
    std::string catalogue_id;
};

// Which reports ForEachReport hands out, oldest first; an empty field does not filter.
struct ReportQuery {
    std::string since;        // received at or after this UTC time, "YYYY-MM-DD[THH:MM[:SS]]"
    std::string computer_id;  // that computer's reports (a test report's through its session)
    std::optional<ReportKind> type;  // none for every type
    std::size_t limit = 0;           // at most this many; 0 for all
};

// Which reports PruneReports removes: those received before `before`, of one type or of all.
struct PruneRequest {
    std::chrono::system_clock::time_point before;
    std::optional<ReportKind> type;  // none for every type
    std::size_t batch = 1000;        // reports removed per transaction, so writers never wait long
};

// The database did not answer within its deadline, or the work waiting for it is too much: the
// request may succeed later (503), and what needs no database goes on.
class StorageUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The id a stored report got, or why it was not stored.
using StoreOutcome = std::variant<std::int64_t, std::exception_ptr>;
using ReportStored = std::function<void(StoreOutcome)>;

class Storage {
  public:
    virtual ~Storage() = default;

    // Returns once the report is durable; throws when it could not be stored.
    virtual std::int64_t AddReport(const Report& report) = 0;
    // Calls `stored` once the report is durable or could not be stored, from any thread; a
    // backend that commits reports together returns at once, so no thread waits for the disk.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): an override takes both over
    virtual void AddReportAsync(Report report, ReportStored stored) {
        try {
            stored(AddReport(report));
        } catch (...) {
            stored(std::current_exception());
        }
    }
    virtual std::vector<StoredReport> Reports() = 0;
    // Hands each matching report to `visit` as it is read, one at a time, so a listing of any
    // length needs the memory of one report.
    virtual void ForEachReport(const ReportQuery& query,
                               const std::function<void(const StoredReport&)>& visit) = 0;
    // Removes the matching reports with their details in batches; returns how many went. A prune
    // of every type also removes the webhook events delivered or given up before the time. The
    // daily roll-ups are brought up to date first, and prune leaves them.
    virtual std::size_t PruneReports(const PruneRequest& request) = 0;
    // Rolls the reports stored since the last time up into the daily roll-ups (TrendRollup), in
    // batches of one transaction each, until none waits or, with `within`, no batch more may
    // start after that time; true when none waits.
    virtual bool RollUpTrends(std::optional<std::chrono::milliseconds> within) = 0;

    // Replace the whole catalogue of that kind in one transaction. Every instance on the same
    // database sees the new catalogue within CatalogueCache's refresh time.
    virtual void ReplaceTests(const std::vector<CatalogueTest>& tests) = 0;
    virtual void ReplaceScores(const std::vector<ScoreEntry>& scores) = 0;
    virtual bool CataloguesEmpty() = 0;
    // Every catalogue test's id and description (without items), ordered by id.
    virtual std::vector<CatalogueTest> Tests() = 0;

    virtual std::optional<CatalogueTest> FindTest(const std::string& id) = 0;
    // Where the catalogue's checks for another instance's import run (`post` runs a job there,
    // false when it cannot take it), so a lookup from memory never waits; none: in the lookup.
    virtual void CheckCatalogueOn(std::function<bool(std::function<void()>)> post) = 0;
    // True when the catalogue in memory is recent enough that FindTest and the matches answer
    // from it without waiting.
    virtual bool CatalogueFresh() = 0;
    // One round trip of the cheapest statement; throws when the database cannot answer it.
    virtual void Ping() = 0;
    // vendor and device ids are compared without regard to case and leading "0x".
    virtual std::optional<ScoreMatch> MatchGpu(const std::string& vendor_id,
                                               const std::string& device_id) = 0;
    // The longest catalogue pattern contained in the text, compared without regard to case.
    virtual std::optional<ScoreMatch> MatchText(ScoreKind kind, const std::string& text) = 0;

    // The webhooks and the outbox their events wait in.
    virtual WebhookStore& Outbox() = 0;
};

}  // namespace kvo::service
