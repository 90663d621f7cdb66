#include "schema_migrations.h"

#include <stdexcept>

#include "sqlite_fleet_rows.h"

namespace kvo::service {

namespace {

// Version 1 is the schema of the releases before versioning; its IF NOT EXISTS clauses make it
// a no-op on such a database, so it is upgraded in place.
constexpr const char* kSqliteV1 = R"sql(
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

// Retention scans by age; instances learn of a catalogue import from its generation number.
constexpr const char* kSqliteV2 = R"sql(
CREATE INDEX reports_received ON reports (received);
CREATE TABLE catalogue_state (generation INTEGER NOT NULL);
INSERT INTO catalogue_state VALUES (0);
)sql";

// The fleet view reads each machine's latest system and latest outcome per test from tables
// that triggers keep as reports arrive and are pruned, so no query rebuilds them. Version 3
// fills them from the reports already stored.
constexpr const char* kSqliteV3 = R"sql(
CREATE INDEX sessions_session ON sessions (session_id);
CREATE INDEX sessions_computer ON sessions (computer_id);
CREATE INDEX system_reports_computer ON system_reports (computer_id);
CREATE INDEX tests_session ON tests (session_id);
CREATE INDEX reports_type ON reports (type, received);
CREATE TABLE fleet_machines (
    computer_id TEXT PRIMARY KEY, last_seen TEXT NOT NULL, system_report_id INTEGER);
CREATE TABLE fleet_values (
    computer_id TEXT NOT NULL, position INTEGER NOT NULL, value_id TEXT NOT NULL,
    idx TEXT NOT NULL, score TEXT NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY (computer_id, position)) WITHOUT ROWID;
CREATE INDEX fleet_values_value ON fleet_values (value_id, value, idx, score);
CREATE TABLE fleet_tests (
    computer_id TEXT NOT NULL, test_id TEXT NOT NULL, report_id INTEGER NOT NULL,
    level_min TEXT NOT NULL DEFAULT '', level_rec TEXT NOT NULL DEFAULT '',
    level_opt TEXT NOT NULL DEFAULT '', PRIMARY KEY (computer_id, test_id)) WITHOUT ROWID;
CREATE INDEX fleet_tests_test ON fleet_tests (test_id, level_min, level_rec, level_opt);
CREATE INDEX fleet_tests_report ON fleet_tests (report_id);

CREATE TRIGGER fleet_session_added AFTER INSERT ON sessions WHEN NEW.computer_id <> '' BEGIN
    INSERT INTO fleet_machines (computer_id, last_seen)
        SELECT NEW.computer_id, received FROM reports WHERE id = NEW.report_id
        ON CONFLICT (computer_id) DO UPDATE SET last_seen = excluded.last_seen;
END;
CREATE TRIGGER fleet_system_added AFTER INSERT ON system_reports WHEN NEW.computer_id <> ''
BEGIN
    INSERT INTO fleet_machines (computer_id, last_seen, system_report_id)
        SELECT NEW.computer_id, received, NEW.report_id FROM reports WHERE id = NEW.report_id
        ON CONFLICT (computer_id) DO UPDATE
        SET last_seen = excluded.last_seen, system_report_id = excluded.system_report_id;
    DELETE FROM fleet_values WHERE computer_id = NEW.computer_id;
END;
CREATE TRIGGER fleet_record_added AFTER INSERT ON system_records BEGIN
    INSERT INTO fleet_values
        SELECT computer_id, NEW.position, NEW.value_id, NEW.idx, NEW.score, NEW.value
        FROM system_reports WHERE report_id = NEW.report_id AND computer_id <> '';
END;
CREATE TRIGGER fleet_test_added AFTER INSERT ON tests BEGIN
    INSERT OR REPLACE INTO fleet_tests (computer_id, test_id, report_id)
        SELECT DISTINCT computer_id, NEW.test_id, NEW.report_id FROM sessions
        WHERE session_id = NEW.session_id AND computer_id <> '';
    UPDATE fleet_machines SET last_seen = (SELECT received FROM reports WHERE id = NEW.report_id)
        WHERE computer_id IN (SELECT computer_id FROM sessions WHERE session_id = NEW.session_id);
END;
CREATE TRIGGER fleet_test_level_added AFTER INSERT ON test_summary BEGIN
    UPDATE fleet_tests SET
        level_min = CASE NEW.level WHEN 'min' THEN NEW.result ELSE level_min END,
        level_rec = CASE NEW.level WHEN 'rec' THEN NEW.result ELSE level_rec END,
        level_opt = CASE NEW.level WHEN 'opt' THEN NEW.result ELSE level_opt END
        WHERE report_id = NEW.report_id;
END;
CREATE TRIGGER fleet_system_pruned AFTER DELETE ON system_reports BEGIN
    DELETE FROM fleet_values WHERE computer_id = OLD.computer_id AND EXISTS
        (SELECT 1 FROM fleet_machines WHERE computer_id = OLD.computer_id
         AND system_report_id = OLD.report_id);
    UPDATE fleet_machines SET system_report_id = NULL
        WHERE computer_id = OLD.computer_id AND system_report_id = OLD.report_id;
END;
CREATE TRIGGER fleet_test_pruned AFTER DELETE ON tests BEGIN
    DELETE FROM fleet_tests WHERE report_id = OLD.report_id;
END;

INSERT INTO fleet_machines (computer_id, last_seen, system_report_id)
    SELECT computer_id, max(received), max(system_report_id) FROM (
        SELECT s.computer_id, r.received, NULL AS system_report_id
        FROM sessions s JOIN reports r ON r.id = s.report_id
        UNION ALL
        SELECT s.computer_id, r.received, s.report_id
        FROM system_reports s JOIN reports r ON r.id = s.report_id)
    WHERE computer_id <> '' GROUP BY computer_id;
INSERT INTO fleet_values
    SELECT m.computer_id, r.position, r.value_id, r.idx, r.score, r.value
    FROM fleet_machines m JOIN system_records r ON r.report_id = m.system_report_id;
INSERT OR REPLACE INTO fleet_tests (computer_id, test_id, report_id)
    SELECT s.computer_id, t.test_id, t.report_id FROM tests t
    JOIN sessions s ON s.session_id = t.session_id
    WHERE s.computer_id <> '' ORDER BY t.report_id;
UPDATE fleet_tests SET
    level_min = coalesce((SELECT result FROM test_summary l
                          WHERE l.report_id = fleet_tests.report_id AND l.level = 'min'), ''),
    level_rec = coalesce((SELECT result FROM test_summary l
                          WHERE l.report_id = fleet_tests.report_id AND l.level = 'rec'), ''),
    level_opt = coalesce((SELECT result FROM test_summary l
                          WHERE l.report_id = fleet_tests.report_id AND l.level = 'opt'), '');
)sql";

// The same tables on PostgreSQL. The document is kept as bytes: a report that is not valid
// UTF-8 is still stored whole.
constexpr const char* kPostgresV1 = R"sql(
CREATE TABLE reports (
    id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    type TEXT NOT NULL,
    received TIMESTAMPTZ NOT NULL DEFAULT clock_timestamp(),
    document BYTEA NOT NULL);
CREATE TABLE sessions (
    report_id BIGINT PRIMARY KEY REFERENCES reports(id),
    session_id TEXT NOT NULL, computer_id TEXT NOT NULL, application TEXT NOT NULL);
CREATE TABLE system_reports (
    report_id BIGINT PRIMARY KEY REFERENCES reports(id),
    session_id TEXT NOT NULL, computer_id TEXT NOT NULL);
CREATE TABLE system_records (
    report_id BIGINT NOT NULL REFERENCES reports(id), position INTEGER NOT NULL,
    value_id TEXT NOT NULL, idx TEXT NOT NULL, score TEXT NOT NULL, cid TEXT NOT NULL,
    value TEXT NOT NULL, PRIMARY KEY (report_id, position));
CREATE TABLE tests (
    report_id BIGINT PRIMARY KEY REFERENCES reports(id),
    session_id TEXT NOT NULL, test_id TEXT NOT NULL);
CREATE TABLE test_summary (
    report_id BIGINT NOT NULL REFERENCES reports(id), position INTEGER NOT NULL,
    level TEXT NOT NULL, score TEXT NOT NULL, result TEXT NOT NULL,
    PRIMARY KEY (report_id, position));
CREATE TABLE test_items (
    report_id BIGINT NOT NULL REFERENCES reports(id), position INTEGER NOT NULL,
    item_id TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY (report_id, position));
CREATE TABLE test_item_levels (
    report_id BIGINT NOT NULL, item_position INTEGER NOT NULL, position INTEGER NOT NULL,
    level TEXT NOT NULL, description TEXT NOT NULL, score TEXT NOT NULL, result TEXT NOT NULL,
    analysis TEXT NOT NULL, PRIMARY KEY (report_id, item_position, position));
CREATE TABLE catalogue_tests (
    test_id TEXT PRIMARY KEY, description TEXT NOT NULL);
CREATE TABLE catalogue_items (
    test_id TEXT NOT NULL REFERENCES catalogue_tests(test_id), position INTEGER NOT NULL,
    item_id TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (test_id, position));
CREATE TABLE catalogue_requirements (
    test_id TEXT NOT NULL, item_position INTEGER NOT NULL, position INTEGER NOT NULL,
    level TEXT NOT NULL, description TEXT NOT NULL, value TEXT NOT NULL, op TEXT NOT NULL,
    "of" TEXT NOT NULL, PRIMARY KEY (test_id, item_position, position));
CREATE TABLE catalogue_scores (
    position BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    kind TEXT NOT NULL, vendor_id TEXT NOT NULL, device_id TEXT NOT NULL,
    pattern TEXT NOT NULL, score TEXT NOT NULL, catalogue_id TEXT NOT NULL);
)sql";

// The state table gets its single row here, at generation 0, so an import can raise the number
// with a plain UPDATE; on an empty table that UPDATE would match nothing and no instance would see
// a change. Reading one number is also far cheaper than reading the catalogue again to find out
// whether it changed. The index serves ranges of time across all report types; version 3 adds one
// that leads with the type. A second run of this script fails at its first statement, since the
// index then exists.
constexpr const char* kPostgresV2 = R"sql(
CREATE INDEX reports_received ON reports (received);
CREATE TABLE catalogue_state (generation BIGINT NOT NULL);
INSERT INTO catalogue_state VALUES (0);
)sql";

// The fleet tables on PostgreSQL, kept by the same rules. Instances write at once here, so a
// system report takes a machine's row only when it is newer than the one there, and its records
// follow only then; the row lock of that upsert orders two reports of one machine.
constexpr const char* kPostgresV3 = R"sql(
CREATE INDEX sessions_session ON sessions (session_id);
CREATE INDEX sessions_computer ON sessions (computer_id);
CREATE INDEX system_reports_computer ON system_reports (computer_id);
CREATE INDEX tests_session ON tests (session_id);
CREATE INDEX reports_type ON reports (type, received);
CREATE TABLE fleet_machines (
    computer_id TEXT PRIMARY KEY, last_seen TIMESTAMPTZ NOT NULL, system_report_id BIGINT);
CREATE TABLE fleet_values (
    computer_id TEXT NOT NULL, position INTEGER NOT NULL, value_id TEXT NOT NULL,
    idx TEXT NOT NULL, score TEXT NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY (computer_id, position));
CREATE INDEX fleet_values_value ON fleet_values (value_id, value) INCLUDE (computer_id, idx, score);
CREATE TABLE fleet_tests (
    computer_id TEXT NOT NULL, test_id TEXT NOT NULL, report_id BIGINT NOT NULL,
    level_min TEXT NOT NULL DEFAULT '', level_rec TEXT NOT NULL DEFAULT '',
    level_opt TEXT NOT NULL DEFAULT '', PRIMARY KEY (computer_id, test_id));
CREATE INDEX fleet_tests_test ON fleet_tests (test_id, level_min, level_rec, level_opt);
CREATE INDEX fleet_tests_report ON fleet_tests (report_id);

CREATE FUNCTION fleet_seen(computer TEXT, report BIGINT) RETURNS void LANGUAGE sql AS $f$
    INSERT INTO fleet_machines (computer_id, last_seen)
        SELECT computer, received FROM reports WHERE id = report
    ON CONFLICT (computer_id) DO UPDATE
        SET last_seen = greatest(fleet_machines.last_seen, excluded.last_seen);
$f$;
CREATE FUNCTION fleet_session_added() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    IF NEW.computer_id <> '' THEN
        PERFORM fleet_seen(NEW.computer_id, NEW.report_id);
    END IF;
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_session_added AFTER INSERT ON sessions
    FOR EACH ROW EXECUTE FUNCTION fleet_session_added();
CREATE FUNCTION fleet_system_added() RETURNS trigger LANGUAGE plpgsql AS $f$
DECLARE
    taken BIGINT;
BEGIN
    IF NEW.computer_id = '' THEN
        RETURN NULL;
    END IF;
    INSERT INTO fleet_machines (computer_id, last_seen, system_report_id)
        SELECT NEW.computer_id, received, NEW.report_id FROM reports WHERE id = NEW.report_id
    ON CONFLICT (computer_id) DO UPDATE
        SET last_seen = greatest(fleet_machines.last_seen, excluded.last_seen),
            system_report_id = excluded.system_report_id
        WHERE fleet_machines.system_report_id IS NULL
           OR fleet_machines.system_report_id < excluded.system_report_id
    RETURNING system_report_id INTO taken;
    IF taken = NEW.report_id THEN
        DELETE FROM fleet_values WHERE computer_id = NEW.computer_id;
    ELSE
        PERFORM fleet_seen(NEW.computer_id, NEW.report_id);
    END IF;
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_system_added AFTER INSERT ON system_reports
    FOR EACH ROW EXECUTE FUNCTION fleet_system_added();
CREATE FUNCTION fleet_record_added() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    INSERT INTO fleet_values
        SELECT m.computer_id, NEW.position, NEW.value_id, NEW.idx, NEW.score, NEW.value
        FROM fleet_machines m JOIN system_reports s ON s.computer_id = m.computer_id
        WHERE s.report_id = NEW.report_id AND m.system_report_id = NEW.report_id;
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_record_added AFTER INSERT ON system_records
    FOR EACH ROW EXECUTE FUNCTION fleet_record_added();
CREATE FUNCTION fleet_test_added() RETURNS trigger LANGUAGE plpgsql AS $f$
DECLARE
    computer TEXT;
BEGIN
    FOR computer IN SELECT DISTINCT computer_id FROM sessions
                    WHERE session_id = NEW.session_id AND computer_id <> '' LOOP
        INSERT INTO fleet_tests (computer_id, test_id, report_id)
            VALUES (computer, NEW.test_id, NEW.report_id)
        ON CONFLICT (computer_id, test_id) DO UPDATE
            SET report_id = excluded.report_id, level_min = '', level_rec = '', level_opt = ''
            WHERE fleet_tests.report_id < excluded.report_id;
        PERFORM fleet_seen(computer, NEW.report_id);
    END LOOP;
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_test_added AFTER INSERT ON tests
    FOR EACH ROW EXECUTE FUNCTION fleet_test_added();
CREATE FUNCTION fleet_test_level_added() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    UPDATE fleet_tests SET
        level_min = CASE NEW.level WHEN 'min' THEN NEW.result ELSE level_min END,
        level_rec = CASE NEW.level WHEN 'rec' THEN NEW.result ELSE level_rec END,
        level_opt = CASE NEW.level WHEN 'opt' THEN NEW.result ELSE level_opt END
        WHERE report_id = NEW.report_id;
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_test_level_added AFTER INSERT ON test_summary
    FOR EACH ROW EXECUTE FUNCTION fleet_test_level_added();
CREATE FUNCTION fleet_system_pruned() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    UPDATE fleet_machines SET system_report_id = NULL
        WHERE computer_id = OLD.computer_id AND system_report_id = OLD.report_id;
    IF FOUND THEN
        DELETE FROM fleet_values WHERE computer_id = OLD.computer_id;
    END IF;
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_system_pruned AFTER DELETE ON system_reports
    FOR EACH ROW EXECUTE FUNCTION fleet_system_pruned();
CREATE FUNCTION fleet_test_pruned() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    DELETE FROM fleet_tests WHERE report_id = OLD.report_id;
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_test_pruned AFTER DELETE ON tests
    FOR EACH ROW EXECUTE FUNCTION fleet_test_pruned();

INSERT INTO fleet_machines (computer_id, last_seen, system_report_id)
    SELECT computer_id, max(received), max(system_report_id) FROM (
        SELECT s.computer_id, r.received, NULL::bigint AS system_report_id
        FROM sessions s JOIN reports r ON r.id = s.report_id
        UNION ALL
        SELECT s.computer_id, r.received, s.report_id
        FROM system_reports s JOIN reports r ON r.id = s.report_id) seen
    WHERE computer_id <> '' GROUP BY computer_id;
INSERT INTO fleet_values
    SELECT m.computer_id, r.position, r.value_id, r.idx, r.score, r.value
    FROM fleet_machines m JOIN system_records r ON r.report_id = m.system_report_id;
INSERT INTO fleet_tests (computer_id, test_id, report_id)
    SELECT DISTINCT ON (s.computer_id, t.test_id) s.computer_id, t.test_id, t.report_id
    FROM tests t JOIN sessions s ON s.session_id = t.session_id
    WHERE s.computer_id <> '' ORDER BY s.computer_id, t.test_id, t.report_id DESC;
UPDATE fleet_tests f SET
    level_min = coalesce((SELECT result FROM test_summary l
                          WHERE l.report_id = f.report_id AND l.level = 'min' LIMIT 1), ''),
    level_rec = coalesce((SELECT result FROM test_summary l
                          WHERE l.report_id = f.report_id AND l.level = 'rec' LIMIT 1), ''),
    level_opt = coalesce((SELECT result FROM test_summary l
                          WHERE l.report_id = f.report_id AND l.level = 'opt' LIMIT 1), '');
)sql";

// Machine searches find the computer ids and the machine list's key values (cpu.name 71061,
// cpu.count 71254, ram.size 71063, os.name 71060, video.chipset 71105) that contain a text
// through a trigram index instead of reading every machine: fleet_search_texts holds one row
// per computer id and per key value instance, kept by triggers, and fleet_search indexes it.
constexpr const char* kSqliteV4 = R"sql(
CREATE TABLE fleet_search_texts (
    id INTEGER PRIMARY KEY, computer_id TEXT NOT NULL, text TEXT NOT NULL);
CREATE INDEX fleet_search_texts_computer ON fleet_search_texts (computer_id);
CREATE VIRTUAL TABLE fleet_search USING fts5(
    text, content = 'fleet_search_texts', content_rowid = 'id', tokenize = 'trigram');
CREATE TRIGGER fleet_search_text_added AFTER INSERT ON fleet_search_texts BEGIN
    INSERT INTO fleet_search (rowid, text) VALUES (NEW.id, NEW.text);
END;
CREATE TRIGGER fleet_search_text_removed AFTER DELETE ON fleet_search_texts BEGIN
    INSERT INTO fleet_search (fleet_search, rowid, text) VALUES ('delete', OLD.id, OLD.text);
END;
CREATE TRIGGER fleet_search_machine_added AFTER INSERT ON fleet_machines BEGIN
    INSERT INTO fleet_search_texts (computer_id, text) VALUES (NEW.computer_id, NEW.computer_id);
END;
CREATE TRIGGER fleet_search_value_added AFTER INSERT ON fleet_values
WHEN NEW.value_id IN ('71061', '71254', '71063', '71060', '71105') BEGIN
    INSERT INTO fleet_search_texts (computer_id, text) VALUES (NEW.computer_id, NEW.value);
END;
CREATE TRIGGER fleet_search_value_removed AFTER DELETE ON fleet_values
WHEN OLD.value_id IN ('71061', '71254', '71063', '71060', '71105') BEGIN
    DELETE FROM fleet_search_texts WHERE id = (SELECT id FROM fleet_search_texts
        WHERE computer_id = OLD.computer_id AND text = OLD.value LIMIT 1);
END;
INSERT INTO fleet_search_texts (computer_id, text)
    SELECT computer_id, computer_id FROM fleet_machines
    UNION ALL
    SELECT computer_id, value FROM fleet_values
    WHERE value_id IN ('71061', '71254', '71063', '71060', '71105');
)sql";

// The same on PostgreSQL, with pg_trgm's trigram index where the server has the extension and
// lets this user create it; elsewhere the search reads the search table whole, which is still
// far less than every machine's values. Machines are paged in byte order (collation "C"), which
// the primary key's index does not serve unless the database's collation is "C": an index of
// their own in that order does.
constexpr const char* kPostgresV4 = R"sql(
CREATE INDEX fleet_machines_bytes ON fleet_machines (computer_id COLLATE "C");
CREATE TABLE fleet_search_texts (computer_id TEXT NOT NULL, text TEXT NOT NULL);
CREATE INDEX fleet_search_texts_computer ON fleet_search_texts (computer_id);
DO $d$ BEGIN
    CREATE EXTENSION IF NOT EXISTS pg_trgm;
    CREATE INDEX fleet_search_texts_text ON fleet_search_texts
        USING gin (lower(text) gin_trgm_ops);
EXCEPTION WHEN undefined_file OR insufficient_privilege OR feature_not_supported THEN
    RAISE NOTICE 'pg_trgm is not available: machine searches read the search table whole';
END $d$;
CREATE FUNCTION fleet_search_machine_added() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    INSERT INTO fleet_search_texts VALUES (NEW.computer_id, NEW.computer_id);
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_search_machine_added AFTER INSERT ON fleet_machines
    FOR EACH ROW EXECUTE FUNCTION fleet_search_machine_added();
CREATE FUNCTION fleet_search_value_added() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    INSERT INTO fleet_search_texts VALUES (NEW.computer_id, NEW.value);
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_search_value_added AFTER INSERT ON fleet_values FOR EACH ROW
    WHEN (NEW.value_id IN ('71061', '71254', '71063', '71060', '71105'))
    EXECUTE FUNCTION fleet_search_value_added();
CREATE FUNCTION fleet_search_value_removed() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    DELETE FROM fleet_search_texts WHERE ctid = (SELECT ctid FROM fleet_search_texts
        WHERE computer_id = OLD.computer_id AND text = OLD.value LIMIT 1);
    RETURN NULL;
END $f$;
CREATE TRIGGER fleet_search_value_removed AFTER DELETE ON fleet_values FOR EACH ROW
    WHEN (OLD.value_id IN ('71061', '71254', '71063', '71060', '71105'))
    EXECUTE FUNCTION fleet_search_value_removed();
INSERT INTO fleet_search_texts
    SELECT computer_id, computer_id FROM fleet_machines
    UNION ALL
    SELECT computer_id, value FROM fleet_values
    WHERE value_id IN ('71061', '71254', '71063', '71060', '71105');
)sql";

// Each machine's changes: MachineChanges compares every system report with the machine's
// previous one as it is stored and keeps what differs here. The events name their reports but
// outlive them: pruning reports leaves a machine's history. Finding a machine's previous report
// reads the machine's reports by id.
constexpr const char* kSqliteV5 = R"sql(
CREATE INDEX system_reports_machine ON system_reports (computer_id, report_id);
CREATE TABLE change_events (
    id INTEGER PRIMARY KEY, computer_id TEXT NOT NULL, report_id INTEGER NOT NULL,
    previous_report_id INTEGER NOT NULL, received TEXT NOT NULL, value_id TEXT NOT NULL,
    idx TEXT NOT NULL, change TEXT NOT NULL, old_value TEXT, new_value TEXT);
CREATE INDEX change_events_machine ON change_events (computer_id, id);
CREATE INDEX change_events_received ON change_events (received, id);
CREATE INDEX change_events_value ON change_events (value_id, received, id);
)sql";

constexpr const char* kPostgresV5 = R"sql(
CREATE INDEX system_reports_machine ON system_reports (computer_id, report_id);
CREATE TABLE change_events (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, computer_id TEXT NOT NULL,
    report_id BIGINT NOT NULL, previous_report_id BIGINT NOT NULL, received TIMESTAMPTZ NOT NULL,
    value_id TEXT NOT NULL, idx TEXT NOT NULL, change TEXT NOT NULL, old_value TEXT,
    new_value TEXT);
CREATE INDEX change_events_machine ON change_events (computer_id, id);
CREATE INDEX change_events_received ON change_events (received, id);
CREATE INDEX change_events_value ON change_events (value_id, received, id);
)sql";

// Webhooks and their outbox. An event row holds its whole body, signed as it is sent, so a
// retry sends the same bytes; `next_attempt` (Unix milliseconds) is also the lease of an event
// being tried.
constexpr const char* kSqliteV6 = R"sql(
CREATE TABLE webhooks (
    id INTEGER PRIMARY KEY, url TEXT NOT NULL, events TEXT NOT NULL, test_id TEXT NOT NULL,
    secret TEXT NOT NULL,
    created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));
CREATE TABLE webhook_outbox (
    id INTEGER PRIMARY KEY, webhook_id INTEGER NOT NULL, delivery_id TEXT NOT NULL UNIQUE,
    event TEXT NOT NULL, body TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0, next_attempt INTEGER NOT NULL,
    last_error TEXT NOT NULL DEFAULT '');
CREATE INDEX webhook_outbox_due ON webhook_outbox (state, next_attempt);
CREATE INDEX webhook_outbox_webhook ON webhook_outbox (webhook_id, state);
CREATE INDEX change_events_report ON change_events (report_id);
)sql";

constexpr const char* kPostgresV6 = R"sql(
CREATE TABLE webhooks (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, url TEXT NOT NULL, events TEXT NOT NULL,
    test_id TEXT NOT NULL, secret TEXT NOT NULL,
    created TIMESTAMPTZ NOT NULL DEFAULT clock_timestamp());
CREATE TABLE webhook_outbox (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, webhook_id BIGINT NOT NULL,
    delivery_id TEXT NOT NULL UNIQUE, event TEXT NOT NULL, body TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'pending', attempts INTEGER NOT NULL DEFAULT 0,
    next_attempt BIGINT NOT NULL, last_error TEXT NOT NULL DEFAULT '');
CREATE INDEX webhook_outbox_due ON webhook_outbox (state, next_attempt);
CREATE INDEX webhook_outbox_webhook ON webhook_outbox (webhook_id, state);
CREATE INDEX change_events_report ON change_events (report_id);
)sql";

// Flags the storage raises on a machine (a computer id that two machines report under:
// SharedIdCheck) and the operators' labels: a name, notes and tags per machine. The label's texts
// join the machine's search texts, marked so that a value leaving the machine never takes one of
// them.
constexpr const char* kSqliteV7 = R"sql(
CREATE TABLE fleet_flags (
    computer_id TEXT NOT NULL, flag TEXT NOT NULL, raised TEXT NOT NULL,
    report_id INTEGER NOT NULL, previous_report_id INTEGER NOT NULL,
    PRIMARY KEY (computer_id, flag)) WITHOUT ROWID;
CREATE INDEX fleet_flags_flag ON fleet_flags (flag, computer_id);
CREATE TABLE machine_labels (
    computer_id TEXT PRIMARY KEY, name TEXT NOT NULL, notes TEXT NOT NULL, updated TEXT NOT NULL);
CREATE TABLE machine_tags (
    computer_id TEXT NOT NULL, position INTEGER NOT NULL, tag TEXT NOT NULL,
    PRIMARY KEY (computer_id, position)) WITHOUT ROWID;
CREATE INDEX machine_tags_tag ON machine_tags (lower(tag), computer_id);
ALTER TABLE fleet_search_texts ADD COLUMN label INTEGER NOT NULL DEFAULT 0;
DROP TRIGGER fleet_search_value_removed;
CREATE TRIGGER fleet_search_value_removed AFTER DELETE ON fleet_values
WHEN OLD.value_id IN ('71061', '71254', '71063', '71060', '71105') BEGIN
    DELETE FROM fleet_search_texts WHERE id = (SELECT id FROM fleet_search_texts
        WHERE computer_id = OLD.computer_id AND text = OLD.value AND label = 0 LIMIT 1);
END;
)sql";

constexpr const char* kPostgresV7 = R"sql(
CREATE TABLE fleet_flags (
    computer_id TEXT NOT NULL, flag TEXT NOT NULL, raised TIMESTAMPTZ NOT NULL,
    report_id BIGINT NOT NULL, previous_report_id BIGINT NOT NULL,
    PRIMARY KEY (computer_id, flag));
CREATE INDEX fleet_flags_flag ON fleet_flags (flag, computer_id);
CREATE TABLE machine_labels (
    computer_id TEXT PRIMARY KEY, name TEXT NOT NULL, notes TEXT NOT NULL,
    updated TIMESTAMPTZ NOT NULL);
CREATE TABLE machine_tags (
    computer_id TEXT NOT NULL, position INTEGER NOT NULL, tag TEXT NOT NULL,
    PRIMARY KEY (computer_id, position));
CREATE INDEX machine_tags_tag ON machine_tags (lower(tag), computer_id);
ALTER TABLE fleet_search_texts ADD COLUMN label BOOLEAN NOT NULL DEFAULT false;
CREATE OR REPLACE FUNCTION fleet_search_value_removed() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    DELETE FROM fleet_search_texts WHERE ctid = (SELECT ctid FROM fleet_search_texts
        WHERE computer_id = OLD.computer_id AND text = OLD.value AND NOT label LIMIT 1);
    RETURN NULL;
END $f$;
)sql";

// A system report's fleet rows are written by SqliteFleetRows, set-wise in the report's
// transaction: the row triggers it replaces ran a sub-program and opened its tables again for each
// of a report's records. system_reports_machine (computer_id, report_id) serves every look-up by
// computer the single-column index served.
constexpr const char* kSqliteV8 = R"sql(
DROP TRIGGER fleet_system_added;
DROP TRIGGER fleet_record_added;
DROP TRIGGER fleet_search_value_added;
DROP INDEX system_reports_computer;
)sql";

// The fleet's daily roll-ups (TrendRollup): the reports waiting to be rolled up, each machine's
// last known outcome per test and kept values, and the change of the counts per day. Prune does
// not touch them. The migration queues each machine's latest system and test reports, so the
// roll-ups start from the fleet as it stands. (PostgreSQL had no counterpart of SQLite's version
// 8, so this is its version 8.)
constexpr const char* kSqliteV9 = R"sql(
CREATE TABLE trend_pending (report_id INTEGER PRIMARY KEY);
CREATE TRIGGER trend_test_added AFTER INSERT ON tests BEGIN
    INSERT OR IGNORE INTO trend_pending VALUES (NEW.report_id);
END;
CREATE TRIGGER trend_system_added AFTER INSERT ON system_reports WHEN NEW.computer_id <> '' BEGIN
    INSERT OR IGNORE INTO trend_pending VALUES (NEW.report_id);
END;
CREATE TABLE trend_outcomes (
    computer_id TEXT NOT NULL, test_id TEXT NOT NULL, level_min TEXT NOT NULL,
    level_rec TEXT NOT NULL, level_opt TEXT NOT NULL,
    PRIMARY KEY (computer_id, test_id)) WITHOUT ROWID;
CREATE TABLE trend_values (
    computer_id TEXT NOT NULL, value_id TEXT NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY (computer_id, value_id, value)) WITHOUT ROWID;
CREATE TABLE trend_test_days (
    test_id TEXT NOT NULL, day TEXT NOT NULL, level_min TEXT NOT NULL, level_rec TEXT NOT NULL,
    level_opt TEXT NOT NULL, machines INTEGER NOT NULL,
    PRIMARY KEY (test_id, day, level_min, level_rec, level_opt)) WITHOUT ROWID;
CREATE TABLE trend_value_days (
    value_id TEXT NOT NULL, day TEXT NOT NULL, value TEXT NOT NULL, machines INTEGER NOT NULL,
    PRIMARY KEY (value_id, day, value)) WITHOUT ROWID;
INSERT OR IGNORE INTO trend_pending
    SELECT report_id FROM fleet_tests
    UNION SELECT system_report_id FROM fleet_machines WHERE system_report_id IS NOT NULL;
)sql";

constexpr const char* kPostgresV8 = R"sql(
CREATE TABLE trend_pending (report_id BIGINT PRIMARY KEY);
CREATE FUNCTION trend_report_added() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    INSERT INTO trend_pending VALUES (NEW.report_id) ON CONFLICT DO NOTHING;
    RETURN NULL;
END $f$;
CREATE TRIGGER trend_test_added AFTER INSERT ON tests
    FOR EACH ROW EXECUTE FUNCTION trend_report_added();
CREATE TRIGGER trend_system_added AFTER INSERT ON system_reports
    FOR EACH ROW WHEN (NEW.computer_id <> '') EXECUTE FUNCTION trend_report_added();
CREATE TABLE trend_outcomes (
    computer_id TEXT NOT NULL, test_id TEXT NOT NULL, level_min TEXT NOT NULL,
    level_rec TEXT NOT NULL, level_opt TEXT NOT NULL, PRIMARY KEY (computer_id, test_id));
CREATE TABLE trend_values (
    computer_id TEXT NOT NULL, value_id TEXT NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY (computer_id, value_id, value));
CREATE TABLE trend_test_days (
    test_id TEXT NOT NULL, day DATE NOT NULL, level_min TEXT NOT NULL, level_rec TEXT NOT NULL,
    level_opt TEXT NOT NULL, machines BIGINT NOT NULL,
    PRIMARY KEY (test_id, day, level_min, level_rec, level_opt));
CREATE TABLE trend_value_days (
    value_id TEXT NOT NULL, day DATE NOT NULL, value TEXT NOT NULL, machines BIGINT NOT NULL,
    PRIMARY KEY (value_id, day, value));
INSERT INTO trend_pending
    SELECT report_id FROM fleet_tests
    UNION SELECT system_report_id FROM fleet_machines WHERE system_report_id IS NOT NULL
    ON CONFLICT DO NOTHING;
)sql";

// The outbox's due events in a partial index of the pending ones alone, so a delivered event
// leaves it and each event costs one index entry while it waits; the counts per webhook read the
// table.
constexpr const char* kOutboxPendingIndex = R"sql(
DROP INDEX webhook_outbox_due;
DROP INDEX webhook_outbox_webhook;
CREATE INDEX webhook_outbox_pending ON webhook_outbox (next_attempt) WHERE state = 'pending';
)sql";

// The outbox without a unique index of the delivery ids: they are 128 random bits, and an index
// of random keys wrote a page of its own for nearly every event of a batch. SQLite drops a
// column's UNIQUE only by making the table again.
constexpr const char* kSqliteOutboxWithoutDeliveryIndex = R"sql(
CREATE TABLE webhook_events (
    id INTEGER PRIMARY KEY, webhook_id INTEGER NOT NULL, delivery_id TEXT NOT NULL,
    event TEXT NOT NULL, body TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0, next_attempt INTEGER NOT NULL,
    last_error TEXT NOT NULL DEFAULT '');
INSERT INTO webhook_events SELECT id, webhook_id, delivery_id, event, body, state, attempts,
    next_attempt, last_error FROM webhook_outbox;
DROP TABLE webhook_outbox;
ALTER TABLE webhook_events RENAME TO webhook_outbox;
CREATE INDEX webhook_outbox_pending ON webhook_outbox (next_attempt) WHERE state = 'pending';
)sql";

constexpr const char* kPostgresOutboxWithoutDeliveryIndex = R"sql(
ALTER TABLE webhook_outbox DROP CONSTRAINT webhook_outbox_delivery_id_key;
)sql";

// The reports stored per hour (the first 13 characters of `received`) and type, which the report
// writer adds to once per batch and prune takes from, so the fleet's summary reads a few rows
// instead of counting every report.
constexpr const char* kSqliteReportHours = R"sql(
CREATE TABLE report_hours (
    hour TEXT NOT NULL, type TEXT NOT NULL, reports INTEGER NOT NULL,
    PRIMARY KEY (hour, type)) WITHOUT ROWID;
INSERT INTO report_hours SELECT substr(received, 1, 13), type, count(*) FROM reports GROUP BY 1, 2;
)sql";

// Each machine's latest records packed in one row (SqliteFleetRows), so evaluating the fleet reads
// one row per machine in key order instead of seeking into every machine's values; a pruned
// latest system takes its row with it, whether fleet_system_pruned has run yet or not.
constexpr const char* kSqlitePackedSystems =
    "CREATE TABLE fleet_systems (computer_id TEXT PRIMARY KEY, records TEXT NOT NULL) "
    "WITHOUT ROWID;"
    "INSERT INTO fleet_systems SELECT m.computer_id, (SELECT " KVO_SQLITE_PACKED_RECORDS
    " FROM (SELECT value_id, idx, score, value FROM fleet_values v "
    "WHERE v.computer_id = m.computer_id ORDER BY position)) "
    "FROM fleet_machines m WHERE m.system_report_id IS NOT NULL ORDER BY m.computer_id;"
    R"sql(
CREATE TRIGGER fleet_systems_pruned AFTER DELETE ON system_reports BEGIN
    DELETE FROM fleet_systems WHERE computer_id = OLD.computer_id AND EXISTS
        (SELECT 1 FROM fleet_machines WHERE computer_id = OLD.computer_id
         AND (system_report_id = OLD.report_id OR system_report_id IS NULL));
END;
)sql";

}  // namespace

const SchemaMigrations& SchemaMigrations::Sqlite() {
    static const SchemaMigrations migrations(
        {kSqliteV1, kSqliteV2, kSqliteV3, kSqliteV4, kSqliteV5, kSqliteV6, kSqliteV7, kSqliteV8,
         kSqliteV9, kOutboxPendingIndex, kSqliteOutboxWithoutDeliveryIndex, kSqliteReportHours,
         kSqlitePackedSystems});
    return migrations;
}

const SchemaMigrations& SchemaMigrations::Postgres() {
    static const SchemaMigrations migrations(
        {kPostgresV1, kPostgresV2, kPostgresV3, kPostgresV4, kPostgresV5, kPostgresV6, kPostgresV7,
         kPostgresV8, kOutboxPendingIndex, kPostgresOutboxWithoutDeliveryIndex});
    return migrations;
}

// Returns the scripts to run, oldest first, for a database at version `current`, where 0 means
// that none has been applied. The element at index i brings the database to version current + i +
// 1, which is the number to record after running it. The scripts neither open nor commit a
// transaction, so that is left to the caller; a script and its new version number belong in the
// same one, because most of these statements fail when repeated on a database that already has
// their tables.
std::vector<std::string> SchemaMigrations::From(int current) const {
    // Only a greater version is refused; an equal one is the normal case of an up-to-date database
    // and yields an empty result. The check must come before the iterator arithmetic below,
    // because an offset past the end of the list is undefined behaviour and not an empty range.
    // The lower bound is the caller's part: `current` has to be zero or more.
    if (current > Latest()) {
        // A higher number means that a later release has already changed this database. There is
        // no script for going back, and this program cannot tell which tables or triggers differ,
        // so it stops before any SQL is handed out. With three scripts known and a database at 4,
        // the message names 4 as the version found and 3 as the newest one known, which tells the
        // operator which side to upgrade.
        throw std::runtime_error("The database has schema version " + std::to_string(current) +
                                 ", newer than this kvo-service knows (" +
                                 std::to_string(Latest()) + "); run a newer kvo-service");
    }
    // The version doubles as an offset because script n sits at index n - 1: for current = 1 the
    // range starts at index 1 and gives the scripts for versions 2 and 3, for 0 it gives all
    // three, and for 3 it is empty. The braces pick the vector's iterator-range constructor, since
    // an iterator does not convert to std::string and so cannot be read as a list of two elements.
    // The caller receives its own copies of the texts.
    return {steps_.begin() + current, steps_.end()};
}

}  // namespace kvo::service
