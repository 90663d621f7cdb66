/*
 * Compares two system reports of one machine in two forms that have to stay in step: an SQL
 * statement that finds both reports itself and inserts the events, and Between, which returns them
 * from records in memory. Both drop the volatile ids, then the value ids whose texts balance out,
 * and then pair the remaining instances by value id and index. The statement receives the volatile
 * ids as the text from VolatileIdsList, while Between tests the same vocabulary list through
 * IsVolatile. A change to one form's rules needs the same change in the other.
 */
#include "machine_changes.h"

#include <kvo/values.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace kvo::service {

namespace {

// Has to run on the connection that drew the report's id, since currval is per session, and after
// the report's records are inserted. `previous` is the machine's highest earlier report id; for a
// first report it is null and nothing is inserted. `moved` adds 1 for each new text and subtracts
// 1 for each old one, keeping the ids with a sum other than zero. In `pairs`, a null on one side
// of the full join marks an instance as added or removed.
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

bool IsVolatile(std::string_view id) {
    return std::ranges::find(values::kVolatileIds, id) != std::end(values::kVolatileIds);
}

// The result points into `records`, which must outlive it and stay unmodified.
std::vector<const ReportedRecord*> Compared(const std::vector<ReportedRecord>& records) {
    std::vector<const ReportedRecord*> compared;
    for (const ReportedRecord& r : records) {
        if (!IsVolatile(r.id)) {
            compared.push_back(&r);
        }
    }
    return compared;
}

// The value ids whose texts differ as multisets between the two reports: only their instances
// are compared, by value id and index.
std::set<std::string_view> Moved(const std::vector<const ReportedRecord*>& before,
                                 const std::vector<const ReportedRecord*>& after) {
    // Counts each pair of id and text, up for the new report and down for the old. If an id had
    // "A", "B" and now has "B", "A", both counts return to 0 and the id is left out. If it had
    // "A", "A" and now has "A", "B", then "A" ends at -1 and "B" at 1, so the id has moved.
    std::map<std::pair<std::string_view, std::string_view>, int> balance;
    for (const ReportedRecord* r : after) {
        ++balance[{r->id, r->value}];
    }
    for (const ReportedRecord* r : before) {
        --balance[{r->id, r->value}];
    }
    std::set<std::string_view> moved;
    for (const auto& [text, count] : balance) {
        if (count != 0) {
            moved.insert(text.first);
        }
    }
    return moved;
}

bool SameInstance(const ReportedRecord* a, const ReportedRecord* b) {
    return a->id == b->id && a->index == b->index;
}

// Puts `quote` on both sides of each id and a comma between ids: "(", "'" and ")" would turn the
// ids 1 and 2 into ('1','2'). The exchange yields an empty separator the first time and a comma
// from then on.
std::string Joined(const char* open, const char* quote, const char* close) {
    std::string list = open;
    const char* separator = "";
    for (const std::string_view id : values::kVolatileIds) {
        list.append(std::exchange(separator, ",")).append(quote).append(id).append(quote);
    }
    return list + close;
}

}  // namespace

const char* MachineChanges::PostgresStatement() {
    return kPostgres;
}

// Instances pair as a full join on value id and index would pair them: an instance of the new
// report with each of the old report's instances of the same id and index whose text differs,
// or with none when there is no such instance at all.
std::vector<ValueChange> MachineChanges::Between(const std::vector<ReportedRecord>& before,
                                                 const std::vector<ReportedRecord>& after) {
    const std::vector<const ReportedRecord*> old_rows = Compared(before);
    const std::vector<const ReportedRecord*> new_rows = Compared(after);
    const std::set<std::string_view> moved = Moved(old_rows, new_rows);
    std::vector<ValueChange> changes;
    for (const ReportedRecord* n : new_rows) {
        if (!moved.contains(n->id)) {
            continue;
        }
        // Set even when the texts are equal, because an instance that exists on both sides is not
        // an addition. If the new report has "A" at an index where the old one has both "A" and
        // "B", the only event is "changed" from "B" to "A".
        bool paired = false;
        for (const ReportedRecord* o : old_rows) {
            if (SameInstance(n, o)) {
                paired = true;
                if (o->value != n->value) {
                    changes.push_back({n->id, n->index, "changed", o->value, n->value});
                }
            }
        }
        if (!paired) {
            changes.push_back({n->id, n->index, "added", std::nullopt, n->value});
        }
    }
    // Old instances with a partner were handled above, so only those without one are left, and
    // they count as removed.
    for (const ReportedRecord* o : old_rows) {
        if (moved.contains(o->id) &&
            std::ranges::none_of(new_rows, [&](const auto* n) { return SameInstance(n, o); })) {
            changes.push_back({o->id, o->index, "removed", o->value, std::nullopt});
        }
    }
    // Brings the removed instances, appended last, in among the others. The index is compared as
    // text, so "10" comes before "2"; events with the same id and index keep the order in which
    // they were found.
    std::ranges::stable_sort(changes, {}, [](const ValueChange& change) {
        return std::tie(change.value_id, change.idx);
    });
    return changes;
}

// Built on the first call and kept, so the reference stays valid. The commas match the
// string_to_array split in the PostgreSQL statement.
const std::string& MachineChanges::VolatileIdsList() {
    static const std::string list = Joined("", "", "");
    return list;
}

}  // namespace kvo::service
