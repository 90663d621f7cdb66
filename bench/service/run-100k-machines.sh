#!/usr/bin/env bash
# kvo-service over a SQLite database of 100,000 machines, file-backed. Building it: kvo-service
# stores the recorded session, system and test reports (bench/service/recorded/) once, and a
# generator copies their stored rows for each further machine under a computer and session id of
# its own, in one transaction, with the fleet rows the report writer would write beside them (the
# schema's triggers keep the rest: machines, tests, the search index). Memory, cores and speed vary
# from machine to machine in the stored records (the documents keep the recorded text).
# MACHINES=1000000 builds a million machines the same way (about 15 GB on disk).
# Then, side by side with a fresh database in the same run: the recorded reports posted at 32
# connections (ROUNDS rounds, alternating), a catalogue test's evaluate and the summary beside
# sqlite3 reading the rows they were once computed from (ROUNDS rounds), and evaluates at 100,000 machines with the service's
# RSS growth (the peak over the RSS before): the 10,000-item document with three levels and the
# largest document accepted (1,000 items, two levels).
# Usage: bench/service/run-100k-machines.sh [BUILD_DIR]    (default: build)
#   MACHINES (100000), KVO_MACHINES_DATA (folder kept for later runs, default
#   /var/tmp/kvo-machines-MACHINES), SECONDS_PER_RUN (5), ROUNDS (2), THREADS (4 wrk threads),
#   IN_PLACE (set: the service opens the kept database itself instead of a copy, and the reports
#   posted join it)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
machines=${MACHINES:-100000}
kept=${KVO_MACHINES_DATA:-/var/tmp/kvo-machines-$machines}
seconds=${SECONDS_PER_RUN:-5}
rounds=${ROUNDS:-2}
threads=${THREADS:-4}
# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages wrk curl sqlite3
recorded="$root/bench/service/recorded"

# The recorded reports once through the service, then MACHINES - 1 copies of their rows.
build_database() {
    local started=$SECONDS
    mkdir -p "$kept"
    start_named_service build
    for kind in session system test; do
        curl -s -o /dev/null -H 'Content-Type: application/soap+xml; charset=utf-8' \
            --data-binary @"$recorded/$kind.xml" "http://127.0.0.1:$port_build/kelvora.ws/KVOWebService.asmx"
    done
    kill "${pids[-1]}"
    wait "${pids[-1]}" 2>/dev/null || true
    sqlite3 "$work/build/service.db" >/dev/null <<SQL
PRAGMA synchronous = OFF;
PRAGMA journal_mode = DELETE;
PRAGMA cache_size = -1000000;
BEGIN;
CREATE TEMP TABLE recorded AS SELECT
    (SELECT report_id FROM sessions) AS session_report,
    (SELECT report_id FROM system_reports) AS system_report,
    (SELECT report_id FROM tests) AS test_report,
    (SELECT session_id FROM sessions) AS session_id,
    (SELECT computer_id FROM sessions) AS computer_id,
    (SELECT max(id) FROM reports) AS last_id;
CREATE TEMP TABLE machine AS
    WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < $machines - 1)
    SELECT k, last_id + 3 * k - 2 AS session_report, last_id + 3 * k - 1 AS system_report,
        last_id + 3 * k AS test_report, printf('ffff%028x', k) AS computer_id,
        printf('eeee%028x', k) AS session_id
    FROM n, recorded;
INSERT INTO reports (id, type, document)
    SELECT CASE r.id WHEN c.session_report THEN m.session_report
                     WHEN c.system_report THEN m.system_report ELSE m.test_report END,
        r.type, replace(replace(r.document, c.session_id, m.session_id), c.computer_id, m.computer_id)
    FROM machine m, recorded c JOIN reports r
        ON r.id IN (c.session_report, c.system_report, c.test_report)
    ORDER BY m.k, r.id;
INSERT INTO sessions (report_id, session_id, computer_id, application)
    SELECT m.session_report, m.session_id, m.computer_id, s.application
    FROM machine m, recorded c JOIN sessions s ON s.report_id = c.session_report ORDER BY m.k;
INSERT INTO system_reports (report_id, session_id, computer_id)
    SELECT m.system_report, m.session_id, m.computer_id FROM machine m ORDER BY m.k;
INSERT INTO system_records (report_id, position, value_id, idx, score, cid, value)
    SELECT m.system_report, g.position, g.value_id, g.idx, g.score, g.cid,
        CASE g.value_id WHEN '71063' THEN printf('%d', 2048 + (m.k % 61) * 1024)
                        WHEN '71254' THEN printf('%d', 1 + m.k % 32)
                        WHEN '71062' THEN printf('%d', 1500 + (m.k % 40) * 50)
                        ELSE g.value END
    FROM machine m, recorded c JOIN system_records g ON g.report_id = c.system_report
    ORDER BY m.k, g.position;
INSERT INTO tests (report_id, session_id, test_id)
    SELECT m.test_report, m.session_id, t.test_id
    FROM machine m, recorded c JOIN tests t ON t.report_id = c.test_report ORDER BY m.k;
INSERT INTO test_summary (report_id, position, level, score, result)
    SELECT m.test_report, s.position, s.level, s.score, s.result
    FROM machine m, recorded c JOIN test_summary s ON s.report_id = c.test_report
    ORDER BY m.k, s.position;
INSERT INTO test_items (report_id, position, item_id, name, value)
    SELECT m.test_report, i.position, i.item_id, i.name, i.value
    FROM machine m, recorded c JOIN test_items i ON i.report_id = c.test_report
    ORDER BY m.k, i.position;
INSERT INTO test_item_levels
    (report_id, item_position, position, level, description, score, result, analysis)
    SELECT m.test_report, l.item_position, l.position, l.level, l.description, l.score,
        l.result, l.analysis
    FROM machine m, recorded c JOIN test_item_levels l ON l.report_id = c.test_report
    ORDER BY m.k, l.item_position, l.position;
UPDATE fleet_machines SET system_report_id = m.system_report FROM machine m
    WHERE fleet_machines.computer_id = m.computer_id;
INSERT INTO fleet_search_texts (computer_id, text)
    SELECT m.computer_id, r.value FROM machine m JOIN system_records r
        ON r.report_id = m.system_report
    WHERE r.value_id IN ('71061', '71254', '71063', '71060', '71105') ORDER BY m.k, r.position;
INSERT INTO fleet_values
    SELECT m.computer_id, r.position, r.value_id, r.idx, r.score, r.value
    FROM machine m JOIN system_records r ON r.report_id = m.system_report
    ORDER BY m.k, r.position;
-- Packed as KVO_SQLITE_PACKED_RECORDS (service/storage/sqlite_fleet_rows.h) packs them.
INSERT INTO fleet_systems
    SELECT m.computer_id, (SELECT coalesce(group_concat(printf('%d:%s%d:%s%d:%s%d:%s',
            length(CAST(value_id AS BLOB)), value_id, length(CAST(idx AS BLOB)), idx,
            length(CAST(score AS BLOB)), score, length(CAST(value AS BLOB)), value), ''), '')
        FROM (SELECT value_id, idx, score, value FROM system_records
              WHERE report_id = m.system_report ORDER BY position))
    FROM machine m ORDER BY m.computer_id;
-- The copies are left out of the daily roll-ups, which this bench does not read.
DELETE FROM trend_pending WHERE report_id > (SELECT last_id FROM recorded);
COMMIT;
PRAGMA journal_mode = WAL;
SQL
    mv "$work/build/service.db" "$kept/service.db"
    echo "built $kept/service.db: $(sqlite3 "$kept/service.db" 'SELECT count(*) FROM fleet_machines') machines in $((SECONDS - started)) s, $(du -m "$kept/service.db" | cut -f1) MB"
}

if [ ! -f "$kept/service.db" ]; then
    build_database
fi
mkdir -p "$work/full" "$work/fresh"
if [ -n "${IN_PLACE:-}" ]; then
    ln -s "$kept/service.db" "$work/full/service.db"
else
    cp "$kept/service.db" "$work/full/service.db"
fi
start_named_service full --request-log /dev/null
full_pid=${pids[-1]}
start_named_service fresh --request-log /dev/null

post() {  # port kind
    wrk -t"$threads" -c32 -d"${seconds}s" -s "$root/bench/service/recorded-post.lua" \
        "http://127.0.0.1:$1/" -- "$recorded/$2.xml" | grep RESULT
}

echo "load average: $(cat /proc/loadavg)"
echo "recorded reports posted at 32 connections, requests per second"
for round in $(seq "$rounds"); do
    for kind in session system test; do
        printf 'round %d %-8s fresh     %s\n' "$round" "$kind" "$(post "$port_fresh" "$kind")"
        printf 'round %d %-8s %d machines %s\n' "$round" "$kind" "$machines" "$(post "$port_full" "$kind")"
    done
done
echo "load average: $(cat /proc/loadavg)"

# A catalogue test's evaluate and the summary, each beside sqlite3 reading what the service read
# before it kept the counts: every machine's records of the test's values, every report counted.
timed_get() {  # method path
    curl -s -o /dev/null -w '%{http_code} %{time_total} s' -X "$1" \
        -H "Authorization: Bearer $token" "http://127.0.0.1:$port_full$2"
}
sqlite_time() {  # sql
    printf '.timer on\n%s;\n' "$1" | sqlite3 -readonly "$work/full/service.db" |
        sed -n 's/^Run Time: real \([0-9.]*\).*/\1 s/p'
}
token=$("$build/bin/kvo-service" token --data "$work/full")
echo "catalogue test office-suite and the summary at $machines machines"
for round in $(seq "$rounds"); do
    echo "round $round, load average: $(cat /proc/loadavg)"
    echo "  POST /api/v1/evaluate?test=office-suite: $(timed_get POST '/api/v1/evaluate?test=office-suite')"
    echo "  sqlite3 reading the test's values of every machine: $(sqlite_time "SELECT count(*), \
sum(length(v.value)) FROM fleet_machines m JOIN fleet_values v ON v.computer_id = m.computer_id \
AND v.value_id IN ('71063', '71062', '71254', '71076', '71214') WHERE m.system_report_id IS NOT NULL")"
    echo "  GET /api/v1/summary: $(timed_get GET /api/v1/summary)"
    echo "  sqlite3 counting the reports: $(sqlite_time "SELECT type, count(*), min(received), \
max(received) FROM reports GROUP BY type")"
done
echo "load average: $(cat /proc/loadavg)"

requirements_document 10000 3 >"$work/items-10000.xml"
requirements_document 1000 2 >"$work/items-1000.xml"
evaluate_url="http://127.0.0.1:$port_full/api/v1/evaluate"
echo "evaluate at $machines machines (service RSS $(($(kib "$full_pid" VmRSS) / 1024)) MB)"
evaluate_memory "10,000 items x 3 levels" "$evaluate_url?level=rec" "$token" \
    "$work/items-10000.xml" "$full_pid" "$work/full.err"
evaluate_memory "1,000 items x 2 levels, limit 1000" "$evaluate_url?level=rec&limit=1000" \
    "$token" "$work/items-1000.xml" "$full_pid" "$work/full.err"
echo "load average: $(cat /proc/loadavg)"
