/*
 * Finds out whether a new system report and the one before it under the same computer id come from
 * different machines, by SQL that does the whole comparison in the database. Both dialects take
 * the same path: pick the previous report, unpack the bound list of stable values into a table,
 * collect each report's distinct texts for them, and add up the weights of the values that share
 * no text. If the sum reaches the bound weight, a row goes into fleet_flags. That row's report_id
 * then tells which report raised the flag, which decides whose change events the drop statements
 * remove.
 */
#include "shared_id_check.h"

#include <kvo/values.h>

#include <string>

namespace kvo::service {

namespace {

// A stable value disagrees when both reports hold it and share none of its texts.
constexpr const char* kSqlite = R"sql(
WITH previous AS (
    SELECT s.report_id AS id, r.received FROM system_reports s JOIN reports r ON r.id = s.report_id
    WHERE s.computer_id = ?2 AND s.report_id < ?1 ORDER BY s.report_id DESC LIMIT 1),
stable AS (SELECT json_extract(value, '$[0]') AS value_id, json_extract(value, '$[1]') AS weight
           FROM json_each(?3)),
fresh AS MATERIALIZED (SELECT DISTINCT value_id, value FROM system_records
        WHERE report_id = ?1 AND value_id IN (SELECT value_id FROM stable)),
prior AS MATERIALIZED (SELECT DISTINCT value_id, value FROM system_records
        WHERE report_id = (SELECT id FROM previous) AND value_id IN (SELECT value_id FROM stable)),
disagreeing AS (SELECT s.weight FROM stable s
    WHERE s.value_id IN (SELECT value_id FROM fresh) AND s.value_id IN (SELECT value_id FROM prior)
      AND NOT EXISTS (SELECT 1 FROM fresh f JOIN prior p ON p.value_id = f.value_id
                      AND p.value = f.value WHERE f.value_id = s.value_id))
INSERT INTO fleet_flags (computer_id, flag, raised, report_id, previous_report_id)
SELECT ?2, 'shared-id', r.received, ?1, p.id FROM previous p, reports r
WHERE r.id = ?1 AND julianday(r.received) - julianday(p.received) <= 1
  AND (SELECT coalesce(sum(weight), 0) FROM disagreeing) >= ?4
ON CONFLICT (computer_id, flag) DO NOTHING
)sql";

// A report without change events makes `report` empty, and the rest reads nothing.
constexpr const char* kPostgres = R"sql(
WITH report AS (SELECT currval('reports_id_seq') AS id
                WHERE EXISTS (SELECT 1 FROM change_events
                              WHERE report_id = currval('reports_id_seq'))),
previous AS (
    SELECT s.report_id AS id, r.received FROM system_reports s JOIN reports r ON r.id = s.report_id
    WHERE s.computer_id = $1 AND s.report_id < (SELECT id FROM report)
    ORDER BY s.report_id DESC LIMIT 1),
stable AS (SELECT split_part(e, ':', 1) AS value_id, split_part(e, ':', 2)::int AS weight
           FROM unnest(string_to_array($2::text, ',')) e),
fresh AS (SELECT DISTINCT value_id, value FROM system_records
        WHERE report_id = (SELECT id FROM report) AND value_id IN (SELECT value_id FROM stable)),
prior AS (SELECT DISTINCT value_id, value FROM system_records
        WHERE report_id = (SELECT id FROM previous) AND value_id IN (SELECT value_id FROM stable)),
disagreeing AS (SELECT s.weight FROM stable s
    WHERE s.value_id IN (SELECT value_id FROM fresh) AND s.value_id IN (SELECT value_id FROM prior)
      AND NOT EXISTS (SELECT 1 FROM fresh f JOIN prior p ON p.value_id = f.value_id
                      AND p.value = f.value WHERE f.value_id = s.value_id))
INSERT INTO fleet_flags (computer_id, flag, raised, report_id, previous_report_id)
SELECT $1, 'shared-id', r.received, r.id, p.id FROM previous p, reports r
WHERE r.id = (SELECT id FROM report) AND r.received - p.received <= interval '1 day'
  AND (SELECT coalesce(sum(weight), 0) FROM disagreeing) >= $3::int8
ON CONFLICT (computer_id, flag) DO NOTHING
)sql";

// There is no condition on the flag here, so the caller must first see that the check inserted a
// row. Run after any other report, it would delete change events that should stay.
constexpr const char* kSqliteDropEvents = "DELETE FROM change_events WHERE report_id = ?1";

// This one tests the flag itself. An existing flag keeps the report_id of the report that raised
// it, so for a later report EXISTS is false and its events stay. currval needs the sequence to
// have moved on this same connection.
constexpr const char* kPostgresDropEvents = R"sql(
DELETE FROM change_events WHERE report_id = currval('reports_id_seq') AND EXISTS (
    SELECT 1 FROM fleet_flags WHERE computer_id = $1 AND flag = 'shared-id'
    AND report_id = currval('reports_id_seq'))
)sql";

// Each stable value as `row` writes it, the rows joined by commas.
template <typename Row>
std::string Joined(Row row) {
    // The comma depends on the list being non-empty, so `row` must return some text for the first
    // value. Ids go in unescaped: a quote, comma or colon in one would break the lists built from
    // them.
    std::string list;
    for (const values::StableValue& value : values::kStableValues) {
        list +=
            (list.empty() ? "" : ",") + row(std::string(value.id), std::to_string(value.weight));
    }
    return list;
}

}  // namespace

// The insert selects from the previous report, so a machine's first report raises nothing.
// julianday counts in days, hence the 1. Disagreeing values of weight 2 and 1 sum to 3, which is
// compared with ?4. A flag already there makes the insert change 0 rows, which the caller can read
// from sqlite3_changes.
const char* SharedIdCheck::SqliteStatement() {
    return kSqlite;
}

// When the report made no change events, the first subquery is empty, the comparison with its id
// is NULL, and so no previous report is found and nothing is inserted.
const char* SharedIdCheck::PostgresStatement() {
    return kPostgres;
}

const char* SharedIdCheck::SqliteDropEvents() {
    return kSqliteDropEvents;
}

const char* SharedIdCheck::PostgresDropEvents() {
    return kPostgresDropEvents;
}

const std::string& SharedIdCheck::StableValuesJson() {
    // Built once, at the first call. The id is quoted and the weight is not, so json_extract
    // returns a text to match with value_id and a number to sum.
    static const std::string list = "[" +
                                    Joined([](const std::string& id, const std::string& weight) {
                                        return "[\"" + id + "\"," + weight + "]";
                                    }) +
                                    "]";
    return list;
}

const std::string& SharedIdCheck::StableValuesList() {
    // The statement splits this at the commas, then each part at its colon, and casts the second
    // half to int.
    static const std::string list =
        Joined([](const std::string& id, const std::string& weight) { return id + ":" + weight; });
    return list;
}

}  // namespace kvo::service
