#!/usr/bin/env bash
# The fleet's memory at 100,000 machines and 1,000,000 reports, on SQLite (file-backed) or on a
# PostgreSQL cluster of the run's own (BACKEND=postgresql): per machine
# a session, five system reports and four test reports spread over the last 365 days, written
# with sqlite3 or psql into the schema kvo-service made (the report tables' triggers keep the fleet's
# machines, latest outcomes and the roll-ups' queue), and the change events between each
# machine's consecutive systems as its change statement makes them (a value instance whose text
# differs). Memory changes every other report on most machines, the operating system once on a
# fifth of them. The documents are short: what is read here is the rows.
# Then over HTTP on 127.0.0.1 with an operator token: the time until a trends answer is complete
# (the service rolls the 900,000 queued reports up from its start), and ROUNDS times each: one
# machine's changes (another machine each time), a
# day of the fleet's changes (since/until, pages of 1,000), 365 days of trends for one test, a
# catalogue test's evaluate (its rows: the machines judged) and the summary;
# beside each, the database answering the same SQL itself (the peer: no HTTP, no JSON; SQLite
# through Python's module, PostgreSQL's execution time from EXPLAIN ANALYZE).
# Prints milliseconds (median and max) and the load average.
# Usage: bench/service/run-fleet-history.sh [BUILD_DIR]    (default: build)
#   MACHINES (100000), ROUNDS (20), BACKEND (sqlite or postgresql)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
machines=${MACHINES:-100000}
rounds=${ROUNDS:-20}
backend=${BACKEND:-sqlite}
# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages sqlite3
storage=()
if [ "$backend" = postgresql ]; then
    start_postgres 100 512MB
    storage=(--database "$database")
fi

start_named_service history "${storage[@]}"
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
db="$work/history/service.db"
started=$SECONDS
build_sqlite() {
sqlite3 "$db" >/dev/null <<SQL
PRAGMA synchronous = OFF;
BEGIN;
CREATE TEMP TABLE planned AS
    WITH RECURSIVE m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < $machines),
    r(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM r WHERE j < 9)
    SELECT row_number() OVER (ORDER BY j * 36 + k % 36, k, j) AS id, k, j,
        printf('m%06d', k) AS computer_id, printf('s%06d', k) AS session_id,
        strftime('%Y-%m-%dT%H:%M:%S.000Z', 'now', '-365 days',
                 '+' || (j * 36 + k % 36) || ' days', '+' || (k * 7 % 86400) || ' seconds')
            AS received
    FROM m, r;
INSERT INTO reports (id, type, received, document)
    SELECT id, CASE WHEN j = 0 THEN 's' WHEN j % 2 = 1 THEN 'i' ELSE 't' END, received, '<x/>'
    FROM planned ORDER BY id;
INSERT INTO sessions SELECT id, session_id, computer_id, 'bench' FROM planned WHERE j = 0;
INSERT INTO system_reports SELECT id, session_id, computer_id FROM planned WHERE j % 2 = 1;
INSERT INTO system_records
    SELECT p.id, v.position, v.value_id, '0', '', '',
        CASE v.value_id
            WHEN '71063' THEN printf('%d', 4096 * (1 + (p.k % 4 <> 0) * ((p.j / 4 + p.k) % 4)))
            WHEN '71060' THEN CASE WHEN p.k % 5 = 0 AND p.j >= 5
                                   THEN 'Debian GNU/Linux 13 (trixie)'
                                   ELSE 'Debian GNU/Linux 12 (bookworm)' END
            WHEN '71061' THEN printf('Processor model %d', p.k % 50)
            WHEN '71254' THEN printf('%d', 2 << (p.k % 4))
            WHEN '71105' THEN printf('Graphics chipset %d', p.k % 30)
            ELSE printf('%d', 256000 * (1 + p.k % 4)) END
    FROM planned p,
        (SELECT 0 AS position, '71061' AS value_id UNION ALL SELECT 1, '71254'
         UNION ALL SELECT 2, '71063' UNION ALL SELECT 3, '71060' UNION ALL SELECT 4, '71105'
         UNION ALL SELECT 5, '71075') v
    WHERE p.j % 2 = 1 ORDER BY p.id, v.position;
INSERT INTO tests SELECT id, session_id, CASE WHEN j % 4 = 2 THEN 'office-suite' ELSE 'photo-editor' END
    FROM planned WHERE j > 0 AND j % 2 = 0;
INSERT INTO test_summary
    SELECT p.id, l.position, l.level, '1',
        CASE (p.k + p.j + l.position) % 3 WHEN 0 THEN 'Fail' WHEN 1 THEN 'Pass' ELSE 'Unknown' END
    FROM planned p, (SELECT 0 AS position, 'min' AS level UNION ALL SELECT 1, 'rec'
                     UNION ALL SELECT 2, 'opt') l
    WHERE p.j > 0 AND p.j % 2 = 0 ORDER BY p.id, l.position;
INSERT INTO change_events (computer_id, report_id, previous_report_id, received, value_id, idx,
                           change, old_value, new_value)
    SELECT b.computer_id, b.id, a.id, b.received, rb.value_id, rb.idx, 'changed', ra.value, rb.value
    FROM planned a JOIN planned b ON b.k = a.k AND b.j = a.j + 2
    JOIN system_records ra ON ra.report_id = a.id
    JOIN system_records rb ON rb.report_id = b.id AND rb.position = ra.position
    WHERE a.j % 2 = 1 AND ra.value <> rb.value ORDER BY b.id, rb.value_id;
COMMIT;
ANALYZE;
SQL
}
# The same rows on PostgreSQL, whose row triggers also keep the latest systems' values.
build_postgresql() {
psql -q "$database" >/dev/null <<SQL
SET synchronous_commit = off;
BEGIN;
CREATE TEMP TABLE planned AS
    SELECT row_number() OVER (ORDER BY j * 36 + k % 36, k, j) AS id, k, j,
        'm' || lpad(k::text, 6, '0') AS computer_id, 's' || lpad(k::text, 6, '0') AS session_id,
        date_trunc('day', now()) - interval '365 days' + (j * 36 + k % 36) * interval '1 day'
            + (k * 7 % 86400) * interval '1 second' AS received
    FROM generate_series(1, $machines) k, generate_series(0, 9) j;
INSERT INTO reports (id, type, received, document)
    SELECT id, CASE WHEN j = 0 THEN 's' WHEN j % 2 = 1 THEN 'i' ELSE 't' END, received,
        '<x/>'::bytea
    FROM planned ORDER BY id;
SELECT setval('reports_id_seq', (SELECT max(id) FROM reports));
INSERT INTO sessions SELECT id, session_id, computer_id, 'bench' FROM planned WHERE j = 0;
INSERT INTO system_reports SELECT id, session_id, computer_id FROM planned WHERE j % 2 = 1;
INSERT INTO system_records
    SELECT p.id, v.position, v.value_id, '0', '', '',
        CASE v.value_id
            WHEN '71063' THEN (4096 * (1 + (p.k % 4 <> 0)::int * ((p.j / 4 + p.k) % 4)))::text
            WHEN '71060' THEN CASE WHEN p.k % 5 = 0 AND p.j >= 5
                                   THEN 'Debian GNU/Linux 13 (trixie)'
                                   ELSE 'Debian GNU/Linux 12 (bookworm)' END
            WHEN '71061' THEN 'Processor model ' || p.k % 50
            WHEN '71254' THEN (2 << (p.k % 4)::int)::text
            WHEN '71105' THEN 'Graphics chipset ' || p.k % 30
            ELSE (256000 * (1 + p.k % 4))::text END
    FROM planned p,
        (VALUES (0, '71061'), (1, '71254'), (2, '71063'), (3, '71060'), (4, '71105'),
                (5, '71075')) v (position, value_id)
    WHERE p.j % 2 = 1 ORDER BY p.id, v.position;
INSERT INTO tests SELECT id, session_id, CASE WHEN j % 4 = 2 THEN 'office-suite' ELSE 'photo-editor' END
    FROM planned WHERE j > 0 AND j % 2 = 0;
INSERT INTO test_summary
    SELECT p.id, l.position, l.level, '1',
        CASE (p.k + p.j + l.position) % 3 WHEN 0 THEN 'Fail' WHEN 1 THEN 'Pass' ELSE 'Unknown' END
    FROM planned p, (VALUES (0, 'min'), (1, 'rec'), (2, 'opt')) l (position, level)
    WHERE p.j > 0 AND p.j % 2 = 0 ORDER BY p.id, l.position;
INSERT INTO change_events (computer_id, report_id, previous_report_id, received, value_id, idx,
                           change, old_value, new_value)
    SELECT b.computer_id, b.id, a.id, b.received, rb.value_id, rb.idx, 'changed', ra.value, rb.value
    FROM planned a JOIN planned b ON b.k = a.k AND b.j = a.j + 2
    JOIN system_records ra ON ra.report_id = a.id
    JOIN system_records rb ON rb.report_id = b.id AND rb.position = ra.position
    WHERE a.j % 2 = 1 AND ra.value <> rb.value ORDER BY b.id, rb.value_id;
COMMIT;
ANALYZE;
SQL
}
count() {
    if [ "$backend" = postgresql ]; then psql -tA "$database" -c "SELECT count(*) FROM $1"
    else sqlite3 "$db" "SELECT count(*) FROM $1"; fi
}
"build_$backend"
echo "built $(count reports) reports of $machines machines, $(count change_events) change" \
    "events, $(count trend_pending) reports queued for the roll-ups on $backend" \
    "in $((SECONDS - started)) s; load $(cut -d' ' -f1-3 /proc/loadavg)"

token=$("$build/bin/kvo-service" token --data "$work/history" | head -1)
start_named_service history "${storage[@]}"
day=$(date -u -d '20 days ago' +%Y-%m-%d)
next_day=$(date -u -d '19 days ago' +%Y-%m-%d)
year_from=$(date -u -d '364 days ago' +%Y-%m-%d)
today=$(date -u +%Y-%m-%d)

python3 - "$port_history" "$token" "$db" "$machines" "$rounds" "$day" "$next_day" "$year_from" \
    "$today" "$backend" "${database:-}" <<'PY'
import json, random, re, sqlite3, statistics, subprocess, sys, time, urllib.error, urllib.request
port, token, db, machines, rounds, day, next_day, year_from, today, backend, database = sys.argv[1:]
machines, rounds = int(machines), int(rounds)
base = f"http://127.0.0.1:{port}/api/v1"

def get(path):
    request = urllib.request.Request(base + path, headers={"Authorization": "Bearer " + token})
    try:
        with urllib.request.urlopen(request, timeout=600) as answer:
            return json.loads(answer.read())
    except urllib.error.HTTPError as error:
        sys.exit(f"GET {path}: {error.code} {error.read().decode()}")

def post(path):
    request = urllib.request.Request(base + path, data=b"", method="POST",
                                     headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=600) as answer:
        return json.loads(answer.read())

def timed(what):
    started = time.perf_counter()
    result = what()
    return (time.perf_counter() - started) * 1000, result

def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])

trend = f"/trends?test=office-suite&from={year_from}&to={today}"

def rolled_up():
    answers = 1
    while not get(trend)["complete"]:
        answers += 1
    return answers

first, answers = timed(rolled_up)
print(f"until the trends answer is complete (the service rolls the queue up from its start): "
      f"{first:.0f} ms, {answers} answers; load {load()}")

def day_of_changes():
    events, after = 0, ""
    while True:
        page = get(f"/changes?since={day}&until={next_day}&limit=1000" +
                   (f"&after={after}" if after else ""))
        events += len(page["changes"])
        if page["next"] is None:
            return events
        after = page["next"]

if backend == "sqlite":
    peer = sqlite3.connect(f"file:{db}?mode=ro", uri=True)

def peer_ms(sql, machine):
    if backend == "sqlite":
        took, _ = timed(lambda: peer.execute(sql, (machine,) if "?" in sql else ()).fetchall())
        return took
    sql = sql.replace("?", f"'{machine}'").replace("ELSE day END", "ELSE to_char(day, 'YYYY-MM-DD') END")
    plan = subprocess.run(["psql", "-tA", database, "-c", "EXPLAIN ANALYZE " + sql],
                          capture_output=True, text=True, check=True).stdout
    return float(re.search(r"Execution Time: ([0-9.]+) ms", plan).group(1))

peer_sql = {
    "one machine's changes": (
        "SELECT * FROM change_events WHERE computer_id = ? ORDER BY id DESC LIMIT 50"),
    "a day of fleet changes": (
        f"SELECT * FROM change_events WHERE received >= '{day}' AND received < '{next_day}' "
        "ORDER BY id DESC"),
    "365 days of trends": (
        f"SELECT CASE WHEN day < '{year_from}' THEN '' ELSE day END AS d, level_min, level_rec, "
        f"level_opt, sum(machines) FROM trend_test_days WHERE test_id = 'office-suite' "
        f"AND day <= '{today}' GROUP BY d, level_min, level_rec, level_opt ORDER BY d"),
    "evaluate of a catalogue test": (
        "SELECT count(*), sum(length(v.value)) FROM fleet_machines m JOIN fleet_values v "
        "ON v.computer_id = m.computer_id AND v.value_id IN "
        "('71063', '71062', '71254', '71076', '71214') WHERE m.system_report_id IS NOT NULL"),
    "the summary": "SELECT type, count(*), min(received), max(received) FROM reports GROUP BY type",
}
cases = {
    "one machine's changes":
        lambda m: len(get(f"/machines/m{m:06d}/changes")["changes"]),
    "a day of fleet changes": lambda m: day_of_changes(),
    "365 days of trends": lambda m: len(get(trend)["days"]),
    "evaluate of a catalogue test": lambda m: post("/evaluate?test=office-suite")["machines"],
    "the summary": lambda m: get("/summary")["machines"],
}
for name, run in cases.items():
    service, sql_times, rows = [], [], 0
    for _ in range(rounds):
        m = random.randint(1, machines)
        took, rows = timed(lambda: run(m))
        service.append(took)
        sql_times.append(peer_ms(peer_sql[name], f"m{m:06d}"))
    print(f"{name}: kvo-service median {statistics.median(service):.1f} ms, max {max(service):.1f}"
          f" ({rows} rows); the database alone median {statistics.median(sql_times):.1f} ms, "
          f"max {max(sql_times):.1f}; {backend}; load {load()}")
PY
