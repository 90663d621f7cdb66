#include "machine_changes.h"

#include <kvo/values.h>

#include <utility>

namespace kvo::service {

namespace {

// `moved` holds the value ids whose texts differ as multisets; only their instances are
// compared, by value id and index.
constexpr const char* kSqlite = R"sql(
WITH previous AS (
    SELECT max(report_id) AS id FROM system_reports WHERE computer_id = ?2 AND report_id < ?1),
volatile AS (SELECT value FROM json_each(?3)),
fresh AS MATERIALIZED (SELECT value_id, idx, value FROM system_records
        WHERE report_id = ?1 AND value_id NOT IN volatile),
prior AS MATERIALIZED (SELECT value_id, idx, value FROM system_records
        WHERE report_id = (SELECT id FROM previous) AND value_id NOT IN volatile),
moved AS (SELECT DISTINCT value_id FROM (
              SELECT value_id, value, 1 AS side FROM fresh
              UNION ALL SELECT value_id, value, -1 FROM prior)
          GROUP BY value_id, value HAVING sum(side) <> 0),
pairs AS (SELECT coalesce(n.value_id, o.value_id) AS value_id, coalesce(n.idx, o.idx) AS idx,
                 o.value AS old_value, n.value AS new_value
          FROM fresh n FULL JOIN prior o ON o.value_id = n.value_id AND o.idx = n.idx
          WHERE n.value IS NOT o.value)
INSERT INTO change_events (computer_id, report_id, previous_report_id, received, value_id, idx,
                           change, old_value, new_value)
SELECT ?2, ?1, p.id, (SELECT received FROM reports WHERE id = ?1), d.value_id, d.idx,
       CASE WHEN d.old_value IS NULL THEN 'added' WHEN d.new_value IS NULL THEN 'removed'
            ELSE 'changed' END,
       d.old_value, d.new_value
FROM previous p CROSS JOIN pairs d
WHERE p.id IS NOT NULL AND d.value_id IN moved
  AND NOT EXISTS (SELECT 1 FROM fleet_flags WHERE computer_id = ?2 AND flag = 'shared-id')
ORDER BY d.value_id, d.idx
)sql";

constexpr const char* kPostgres = R"sql(
WITH report AS (SELECT currval('reports_id_seq') AS id),
previous AS (
    SELECT max(s.report_id) AS id FROM system_reports s, report r
    WHERE s.computer_id = $1 AND s.report_id < r.id),
fresh AS (SELECT value_id, idx, value FROM system_records
        WHERE report_id = (SELECT id FROM report)
          AND value_id <> ALL (string_to_array($2::text, ','))),
prior AS (SELECT value_id, idx, value FROM system_records
        WHERE report_id = (SELECT id FROM previous)
          AND value_id <> ALL (string_to_array($2::text, ','))),
moved AS (SELECT DISTINCT value_id FROM (
              SELECT value_id, value, 1 AS side FROM fresh
              UNION ALL SELECT value_id, value, -1 FROM prior) sides
          GROUP BY value_id, value HAVING sum(side) <> 0),
pairs AS (SELECT coalesce(n.value_id, o.value_id) AS value_id, coalesce(n.idx, o.idx) AS idx,
                 o.value AS old_value, n.value AS new_value
          FROM fresh n FULL JOIN prior o ON o.value_id = n.value_id AND o.idx = n.idx
          WHERE n.value IS DISTINCT FROM o.value)
INSERT INTO change_events (computer_id, report_id, previous_report_id, received, value_id, idx,
                           change, old_value, new_value)
SELECT $1, r.id, p.id, (SELECT received FROM reports WHERE id = r.id), d.value_id, d.idx,
       CASE WHEN d.old_value IS NULL THEN 'added' WHEN d.new_value IS NULL THEN 'removed'
            ELSE 'changed' END,
       d.old_value, d.new_value
FROM report r CROSS JOIN previous p CROSS JOIN pairs d
WHERE p.id IS NOT NULL AND d.value_id IN (SELECT value_id FROM moved)
  AND NOT EXISTS (SELECT 1 FROM fleet_flags WHERE computer_id = $1 AND flag = 'shared-id')
ORDER BY d.value_id, d.idx
)sql";

std::string Joined(const char* open, const char* quote, const char* close) {
    std::string list = open;
    const char* separator = "";
    for (const std::string_view id : values::kVolatileIds) {
        list.append(std::exchange(separator, ",")).append(quote).append(id).append(quote);
    }
    return list + close;
}

}  // namespace

const char* MachineChanges::SqliteStatement() {
    return kSqlite;
}

const char* MachineChanges::PostgresStatement() {
    return kPostgres;
}

const std::string& MachineChanges::VolatileIdsJson() {
    static const std::string list = Joined("[", "\"", "]");
    return list;
}

const std::string& MachineChanges::VolatileIdsList() {
    static const std::string list = Joined("", "", "");
    return list;
}

}  // namespace kvo::service
