/*
 * Supplies the SQL that turns queued reports into daily changes of how many machines are in each
 * state; it runs nothing itself. For one batch the caller runs the begin text, the take text with
 * the batch size, then the steps in order, all on one connection, since temporary tables carry the
 * batch between them. Both dialects share the step templates, which Built completes with each
 * one's own expressions.
 */
#include "trend_rollup.h"

#include <algorithm>
#include <utility>

namespace kvo::service {

namespace {

// Temporary tables outlive the transaction on their connection, so the deletes clear what the
// batch before left. Days are text here; as YYYY-MM-DD they sort by date, which lead(day) and
// min(day) in the steps rely on.
constexpr const char* kSqliteBegin = R"sql(
CREATE TEMP TABLE IF NOT EXISTS trend_batch (report_id INTEGER PRIMARY KEY);
CREATE TEMP TABLE IF NOT EXISTS trend_test_batch (
    computer_id TEXT, test_id TEXT, day TEXT, level_min TEXT, level_rec TEXT, level_opt TEXT,
    next_day TEXT);
CREATE TEMP TABLE IF NOT EXISTS trend_system_batch (
    computer_id TEXT, day TEXT, report_id INTEGER, next_day TEXT);
CREATE TEMP TABLE IF NOT EXISTS trend_value_batch (
    computer_id TEXT, day TEXT, next_day TEXT, value_id TEXT, value TEXT);
DELETE FROM trend_batch;
DELETE FROM trend_test_batch;
DELETE FROM trend_system_batch;
DELETE FROM trend_value_batch;
)sql";

// The lowest ids go first, so the state kept after one batch is the one the next batch starts
// from.
constexpr const char* kSqliteTake =
    "INSERT INTO trend_batch SELECT report_id FROM trend_pending ORDER BY report_id LIMIT ?1";

// The order of the steps matters: the changes per day are computed against trend_outcomes and
// trend_values before later steps overwrite those with the batch's last state, and the queue is
// cleared last, by the ids in trend_batch. Take a machine known to pass whose batch says fail on
// day 1 and pass on day 3: day 1 gets fail +1 and pass -1, day 3 gets pass +1 and fail -1. Had day
// 3 failed too, its +1 and -1 would cancel and HAVING would drop the row.
struct TemplateStep {
    const char* sql;
    bool takes_values;
};

// A machine's reports of one batch, latest per day, are a chain: each day's state counts +1 on
// its day and -1 on the next day of the chain; the state before the batch counts -1 on the
// chain's first day. What does not change sums to nothing and is left out.
// The steps are the same in both dialects but for {day}, the UTC day a report was received, and
// {kept}, whether a value id is one of the kept values (the statement's only parameter).
const TemplateStep kSteps[] = {
    {R"sql(
INSERT INTO trend_test_batch
SELECT computer_id, test_id, day,
    coalesce((SELECT result FROM test_summary l WHERE l.report_id = latest.report_id
              AND l.level = 'min' LIMIT 1), ''),
    coalesce((SELECT result FROM test_summary l WHERE l.report_id = latest.report_id
              AND l.level = 'rec' LIMIT 1), ''),
    coalesce((SELECT result FROM test_summary l WHERE l.report_id = latest.report_id
              AND l.level = 'opt' LIMIT 1), ''),
    lead(day) OVER (PARTITION BY computer_id, test_id ORDER BY day)
FROM (SELECT s.computer_id, t.test_id, {day} AS day, t.report_id,
             row_number() OVER (PARTITION BY s.computer_id, t.test_id, {day}
                                ORDER BY t.report_id DESC) AS n
      FROM trend_batch b JOIN tests t ON t.report_id = b.report_id
      JOIN reports r ON r.id = t.report_id
      JOIN sessions s ON s.session_id = t.session_id AND s.computer_id <> '') latest
WHERE n = 1
)sql",
     false},
    {R"sql(
INSERT INTO trend_test_days AS d (test_id, day, level_min, level_rec, level_opt, machines)
SELECT test_id, day, level_min, level_rec, level_opt, sum(n) FROM (
    SELECT test_id, day, level_min, level_rec, level_opt, 1 AS n FROM trend_test_batch
    UNION ALL
    SELECT test_id, next_day, level_min, level_rec, level_opt, -1 FROM trend_test_batch
    WHERE next_day IS NOT NULL
    UNION ALL
    SELECT o.test_id, f.day, o.level_min, o.level_rec, o.level_opt, -1
    FROM (SELECT computer_id, test_id, min(day) AS day FROM trend_test_batch
          GROUP BY computer_id, test_id) f
    JOIN trend_outcomes o ON o.computer_id = f.computer_id AND o.test_id = f.test_id) sides
WHERE true GROUP BY test_id, day, level_min, level_rec, level_opt HAVING sum(n) <> 0
ON CONFLICT (test_id, day, level_min, level_rec, level_opt)
DO UPDATE SET machines = d.machines + excluded.machines
)sql",
     false},
    {R"sql(
INSERT INTO trend_outcomes
SELECT computer_id, test_id, level_min, level_rec, level_opt FROM trend_test_batch
WHERE next_day IS NULL
ON CONFLICT (computer_id, test_id) DO UPDATE SET level_min = excluded.level_min,
    level_rec = excluded.level_rec, level_opt = excluded.level_opt
)sql",
     false},
    {R"sql(
INSERT INTO trend_system_batch
SELECT computer_id, day, report_id, lead(day) OVER (PARTITION BY computer_id ORDER BY day)
FROM (SELECT s.computer_id, {day} AS day, s.report_id,
             row_number() OVER (PARTITION BY s.computer_id, {day}
                                ORDER BY s.report_id DESC) AS n
      FROM trend_batch b JOIN system_reports s ON s.report_id = b.report_id
      JOIN reports r ON r.id = s.report_id WHERE s.computer_id <> '') latest
WHERE n = 1
)sql",
     false},
    // The machine's system itself is the value '' of id '', so the machines with a system are
    // kept the same way.
    {R"sql(
INSERT INTO trend_value_batch
SELECT DISTINCT b.computer_id, b.day, b.next_day, v.value_id, v.value
FROM trend_system_batch b JOIN system_records v ON v.report_id = b.report_id
WHERE {kept}
UNION SELECT computer_id, day, next_day, '', '' FROM trend_system_batch
)sql",
     true},
    {R"sql(
INSERT INTO trend_value_days AS d (value_id, day, value, machines)
SELECT value_id, day, value, sum(n) FROM (
    SELECT value_id, day, value, 1 AS n FROM trend_value_batch
    UNION ALL
    SELECT value_id, next_day, value, -1 FROM trend_value_batch WHERE next_day IS NOT NULL
    UNION ALL
    SELECT v.value_id, f.day, v.value, -1
    FROM (SELECT computer_id, min(day) AS day FROM trend_system_batch GROUP BY computer_id) f
    JOIN trend_values v ON v.computer_id = f.computer_id) sides
WHERE true GROUP BY value_id, day, value HAVING sum(n) <> 0
ON CONFLICT (value_id, day, value) DO UPDATE SET machines = d.machines + excluded.machines
)sql",
     false},
    {"DELETE FROM trend_values WHERE computer_id IN (SELECT computer_id FROM trend_system_batch)",
     false},
    {"INSERT INTO trend_values SELECT computer_id, value_id, value FROM trend_value_batch "
     "WHERE next_day IS NULL",
     false},
    {"DELETE FROM trend_pending WHERE report_id IN (SELECT report_id FROM trend_batch)", false},
};

// The day columns are DATE to match the type of the {day} expression that PostgresSteps puts in.
constexpr const char* kPostgresBegin = R"sql(
CREATE TEMP TABLE IF NOT EXISTS trend_batch (report_id BIGINT PRIMARY KEY);
CREATE TEMP TABLE IF NOT EXISTS trend_test_batch (
    computer_id TEXT, test_id TEXT, day DATE, level_min TEXT, level_rec TEXT, level_opt TEXT,
    next_day DATE);
CREATE TEMP TABLE IF NOT EXISTS trend_system_batch (
    computer_id TEXT, day DATE, report_id BIGINT, next_day DATE);
CREATE TEMP TABLE IF NOT EXISTS trend_value_batch (
    computer_id TEXT, day DATE, next_day DATE, value_id TEXT, value TEXT);
TRUNCATE trend_batch, trend_test_batch, trend_system_batch, trend_value_batch;
)sql";

constexpr const char* kPostgresTake =
    "INSERT INTO trend_batch SELECT report_id FROM trend_pending ORDER BY report_id "
    "LIMIT $1::int8";

// Fills in the templates for one dialect, keeping their order and takes_values. This is plain text
// replacement, so day and kept must be SQL expressions that use the templates' own aliases, r for
// reports and v for system_records.
std::vector<TrendRollup::Step> Built(std::string_view day, std::string_view kept) {
    std::vector<TrendRollup::Step> steps;
    for (const TemplateStep& step : kSteps) {
        std::string sql = step.sql;
        for (const auto& [token, text] : {std::pair{std::string_view("{day}"), day},
                                          std::pair{std::string_view("{kept}"), kept}}) {
            // A token can occur more than once, as {day} does in the first step; a step without it
            // passes through unchanged.
            for (auto at = sql.find(token); at != std::string::npos; at = sql.find(token, at)) {
                sql.replace(at, token.size(), text);
                // Goes on behind the inserted text, so a replacement is not searched for the token
                // again.
                at += text.size();
            }
        }
        steps.push_back({sql, step.takes_values});
    }
    return steps;
}

// Puts quote on both sides of each id and a comma between ids. Nothing is escaped, so an id in
// kValues must hold neither a quote nor a comma.
std::string Joined(const char* quote) {
    std::string list;
    for (const std::string_view id : TrendRollup::kValues) {
        list.append(list.empty() ? "" : ",").append(quote).append(id).append(quote);
    }
    return list;
}

}  // namespace

bool TrendRollup::Kept(std::string_view value_id) {
    return std::find(std::begin(kValues), std::end(kValues), value_id) != std::end(kValues);
}

// CASE makes a number of EXISTS, which PostgreSQL would otherwise return as a boolean.
const char* TrendRollup::Waiting() {
    return "SELECT CASE WHEN EXISTS (SELECT 1 FROM trend_pending) THEN 1 ELSE 0 END";
}

const char* TrendRollup::SqliteBegin() {
    return kSqliteBegin;
}

const char* TrendRollup::SqliteTake() {
    return kSqliteTake;
}

// json_each makes a row of each array element, so one bound parameter carries the whole id list.
// The steps are built at the first call and shared by later ones.
const std::vector<TrendRollup::Step>& TrendRollup::SqliteSteps() {
    // The first ten characters of 2026-01-31T12:00:00.000Z are its UTC day, 2026-01-31.
    static const std::vector<Step> steps =
        Built("substr(r.received, 1, 10)", "v.value_id IN (SELECT value FROM json_each(?1))");
    return steps;
}

const char* TrendRollup::PostgresBegin() {
    return kPostgresBegin;
}

const char* TrendRollup::PostgresTake() {
    return kPostgresTake;
}

// string_to_array splits the one text parameter back into ids.
const std::vector<TrendRollup::Step>& TrendRollup::PostgresSteps() {
    static const std::vector<Step> steps =
        Built("(r.received AT TIME ZONE 'UTC')::date",
              "v.value_id = ANY (string_to_array($1::text, ','))");
    return steps;
}

// The quotes make the ids JSON strings, so json_each yields them as text.
const std::string& TrendRollup::ValuesJson() {
    static const std::string list = "[" + Joined("\"") + "]";
    return list;
}

// Unquoted, since string_to_array would keep quote characters as part of the ids.
const std::string& TrendRollup::ValuesList() {
    static const std::string list = Joined("");
    return list;
}

}  // namespace kvo::service
