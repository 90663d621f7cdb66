/*
 * Turns events stored with a report into webhook_outbox rows, one per event and subscribed
 * webhook, each with a finished JSON body. The statements share one shape: `hooks` picks the
 * subscribed webhooks, a second step gathers the event's data, `deliveries` joins the two and
 * draws the delivery ids, and the insert builds the body. Without a subscribed webhook the second
 * step is empty and nothing is inserted. The SQLite statements cover every report from a given id
 * on, the PostgreSQL ones only the report whose id the session drew last. Each has to run after
 * the rows it reads are written.
 */
#include "outbox_events.h"

namespace kvo::service {

namespace {

// The delivery id is drawn once per event in a materialised step, so the row and its body name
// the same one.
constexpr const char* kSqliteChanges = R"sql(
WITH hooks AS MATERIALIZED (
    SELECT id FROM webhooks WHERE instr(',' || events || ',', ',change,') > 0),
changed AS MATERIALIZED (
    SELECT computer_id, report_id, previous_report_id, received,
           json_group_array(json_object('value_id', value_id, 'index', idx, 'change', change,
                                        'old', old_value, 'new', new_value)) AS changes
    FROM (SELECT * FROM change_events WHERE report_id >= ?1 ORDER BY id)
    WHERE EXISTS (SELECT 1 FROM hooks)
    GROUP BY report_id),
deliveries AS MATERIALIZED (
    SELECT h.id AS webhook_id, lower(hex(randomblob(16))) AS delivery_id, c.*
    FROM hooks h CROSS JOIN changed c)
INSERT INTO webhook_outbox (webhook_id, delivery_id, event, body, next_attempt)
SELECT webhook_id, delivery_id, 'change',
       json_object('event', 'change', 'delivery_id', delivery_id, 'time', received,
                   'computer_id', computer_id, 'report_id', report_id,
                   'previous_report_id', previous_report_id, 'changes', json(changes)),
       ?2
FROM deliveries ORDER BY report_id, webhook_id
)sql";

// Wrapping both sides in commas makes instr match whole event names: "change,test-outcome" becomes
// ",change,test-outcome,". A webhook with an empty test_id receives every test, another only its
// own: with tests "a" and "b", one webhook for all and one for "a" make three rows. The computer
// id comes from the session's row with the highest report id, or is empty when the session has
// none. json(levels) embeds the collected text as an object; without it the body would hold a
// quoted string.
constexpr const char* kSqliteTestOutcomes = R"sql(
WITH hooks AS MATERIALIZED (
    SELECT id, test_id FROM webhooks WHERE instr(',' || events || ',', ',test-outcome,') > 0),
outcomes AS MATERIALIZED (
    SELECT t.report_id, t.session_id, t.test_id, r.received,
           coalesce((SELECT s.computer_id FROM sessions s WHERE s.session_id = t.session_id
                     ORDER BY s.report_id DESC LIMIT 1), '') AS computer_id,
           (SELECT json_group_object(m.level, m.result) FROM test_summary m
            WHERE m.report_id = t.report_id) AS levels
    FROM tests t JOIN reports r ON r.id = t.report_id
    WHERE t.report_id >= ?1 AND EXISTS (SELECT 1 FROM hooks)),
deliveries AS MATERIALIZED (
    SELECT h.id AS webhook_id, lower(hex(randomblob(16))) AS delivery_id, o.*
    FROM hooks h JOIN outcomes o ON h.test_id = '' OR h.test_id = o.test_id)
INSERT INTO webhook_outbox (webhook_id, delivery_id, event, body, next_attempt)
SELECT webhook_id, delivery_id, 'test-outcome',
       json_object('event', 'test-outcome', 'delivery_id', delivery_id, 'time', received,
                   'computer_id', computer_id, 'session_id', session_id,
                   'report_id', report_id, 'test_id', test_id, 'levels', json(levels)),
       ?2
FROM deliveries ORDER BY report_id, webhook_id
)sql";

// Selects by the report id kept with the flag, so flags recorded for reports before ?1 are passed
// over. The body's time is the moment the flag was raised, not when the report was received.
constexpr const char* kSqliteSharedIds = R"sql(
WITH hooks AS MATERIALIZED (
    SELECT id FROM webhooks WHERE instr(',' || events || ',', ',shared-id,') > 0),
raised AS MATERIALIZED (
    SELECT computer_id, raised, report_id, previous_report_id FROM fleet_flags
    WHERE flag = 'shared-id' AND report_id >= ?1 AND EXISTS (SELECT 1 FROM hooks)),
deliveries AS MATERIALIZED (
    SELECT h.id AS webhook_id, lower(hex(randomblob(16))) AS delivery_id, r.*
    FROM hooks h CROSS JOIN raised r)
INSERT INTO webhook_outbox (webhook_id, delivery_id, event, body, next_attempt)
SELECT webhook_id, delivery_id, 'shared-id',
       json_object('event', 'shared-id', 'delivery_id', delivery_id, 'time', raised,
                   'computer_id', computer_id, 'report_id', report_id,
                   'previous_report_id', previous_report_id),
       ?2
FROM deliveries ORDER BY report_id, webhook_id
)sql";

// The report's id as one value of the statement (an InitPlan), so the indexes find its rows:
// currval() itself is volatile and would be compared with every row.
constexpr const char* kPostgresSharedId = R"sql(
WITH hooks AS MATERIALIZED (
    SELECT id FROM webhooks WHERE 'shared-id' = ANY (string_to_array(events, ','))),
raised AS MATERIALIZED (
    SELECT computer_id, report_id, previous_report_id,
           to_char(raised AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') AS raised
    FROM fleet_flags
    WHERE computer_id = $1 AND flag = 'shared-id'
      AND report_id = (SELECT currval('reports_id_seq'))
      AND EXISTS (SELECT 1 FROM hooks)),
deliveries AS MATERIALIZED (
    SELECT h.id AS webhook_id, replace(gen_random_uuid()::text, '-', '') AS delivery_id, r.*
    FROM hooks h CROSS JOIN raised r)
INSERT INTO webhook_outbox (webhook_id, delivery_id, event, body, next_attempt)
SELECT webhook_id, delivery_id, 'shared-id',
       json_build_object('event', 'shared-id', 'delivery_id', delivery_id, 'time', raised,
                         'computer_id', computer_id, 'report_id', report_id,
                         'previous_report_id', previous_report_id)::text,
       $2::int8
FROM deliveries ORDER BY webhook_id
)sql";

// All changes of the report go into one array, so a webhook gets one delivery per report however
// many values differ. The ORDER BY inside json_agg keeps them in the order the events were
// inserted. The time is converted to UTC before formatting, because the trailing "Z" is a literal
// and would be wrong for a session in another time zone.
constexpr const char* kPostgresChanges = R"sql(
WITH hooks AS MATERIALIZED (
    SELECT id FROM webhooks WHERE 'change' = ANY (string_to_array(events, ','))),
changed AS MATERIALIZED (
    SELECT computer_id, report_id, previous_report_id,
           to_char(received AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') AS received,
           json_agg(json_build_object('value_id', value_id, 'index', idx, 'change', change,
                                      'old', old_value, 'new', new_value) ORDER BY id) AS changes
    FROM change_events
    WHERE report_id = (SELECT currval('reports_id_seq')) AND computer_id = $1
      AND EXISTS (SELECT 1 FROM hooks)
    GROUP BY computer_id, report_id, previous_report_id, received),
deliveries AS MATERIALIZED (
    SELECT h.id AS webhook_id, replace(gen_random_uuid()::text, '-', '') AS delivery_id, c.*
    FROM hooks h CROSS JOIN changed c)
INSERT INTO webhook_outbox (webhook_id, delivery_id, event, body, next_attempt)
SELECT webhook_id, delivery_id, 'change',
       json_build_object('event', 'change', 'delivery_id', delivery_id, 'time', received,
                         'computer_id', computer_id, 'report_id', report_id,
                         'previous_report_id', previous_report_id, 'changes', changes)::text,
       $2::int8
FROM deliveries ORDER BY webhook_id
)sql";

// json_object_agg returns null over no rows, so the coalesce gives a test without summary rows an
// empty object for its levels. The report comes from currval and no computer id is passed in,
// which leaves $1 for the next attempt, unlike in the other two PostgreSQL statements.
constexpr const char* kPostgresTestOutcome = R"sql(
WITH hooks AS MATERIALIZED (
    SELECT id, test_id FROM webhooks
    WHERE 'test-outcome' = ANY (string_to_array(events, ','))),
outcome AS MATERIALIZED (
    SELECT t.report_id, t.session_id, t.test_id,
           to_char(r.received AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') AS received,
           coalesce((SELECT s.computer_id FROM sessions s WHERE s.session_id = t.session_id
                     ORDER BY s.report_id DESC LIMIT 1), '') AS computer_id,
           (SELECT coalesce(json_object_agg(m.level, m.result), '{}'::json) FROM test_summary m
            WHERE m.report_id = t.report_id) AS levels
    FROM tests t JOIN reports r ON r.id = t.report_id
    WHERE t.report_id = (SELECT currval('reports_id_seq')) AND EXISTS (SELECT 1 FROM hooks)),
deliveries AS MATERIALIZED (
    SELECT h.id AS webhook_id, replace(gen_random_uuid()::text, '-', '') AS delivery_id, o.*
    FROM hooks h JOIN outcome o ON h.test_id = '' OR h.test_id = o.test_id)
INSERT INTO webhook_outbox (webhook_id, delivery_id, event, body, next_attempt)
SELECT webhook_id, delivery_id, 'test-outcome',
       json_build_object('event', 'test-outcome', 'delivery_id', delivery_id, 'time', received,
                         'computer_id', computer_id, 'session_id', session_id,
                         'report_id', report_id, 'test_id', test_id, 'levels', levels)::text,
       $1::int8
FROM deliveries ORDER BY webhook_id
)sql";

}  // namespace

// ?1 is the lowest report id to cover and ?2 the value for next_attempt. Run it once after a
// batch's change events are stored: a second run with the same ?1 would insert the deliveries
// again under new ids. Each report's events are grouped into a single body.
const char* OutboxEvents::SqliteChanges() {
    return kSqliteChanges;
}

// Takes the same two parameters as SqliteChanges. It reads tests, test_summary, sessions and
// reports, so the rows of the whole batch have to be in place.
const char* OutboxEvents::SqliteTestOutcomes() {
    return kSqliteTestOutcomes;
}

// Takes the same two parameters as SqliteChanges, and has to follow the step that writes the
// shared-id flags to fleet_flags.
const char* OutboxEvents::SqliteSharedIds() {
    return kSqliteSharedIds;
}

// $1 is the computer id and $2 the value for next_attempt. It must run on the connection that
// inserted the report, after the flag is written; if this report raised no flag, it inserts
// nothing.
const char* OutboxEvents::PostgresSharedId() {
    return kPostgresSharedId;
}

// Takes the same parameters as PostgresSharedId and needs the same connection, after the change
// events are inserted. A report without events forms no group, so no delivery with an empty list
// is made.
const char* OutboxEvents::PostgresChanges() {
    return kPostgresChanges;
}

// $1 is the value for next_attempt, the only parameter. It needs the inserting connection too, and
// for a report that has no row in tests it inserts nothing.
const char* OutboxEvents::PostgresTestOutcome() {
    return kPostgresTestOutcome;
}

}  // namespace kvo::service
