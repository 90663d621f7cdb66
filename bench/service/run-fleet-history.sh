#!/usr/bin/env bash
# The fleet's memory at 100,000 machines and 1,000,000 reports on SQLite, file-backed: per machine
# a session, five system reports and four test reports spread over the last 365 days, written
# with sqlite3 into the schema kvo-service made (the report tables' triggers keep the fleet's
# machines, latest outcomes and the roll-ups' queue), and the change events between each
# machine's consecutive systems as its change statement makes them (a value instance whose text
# differs). Memory changes every other report on most machines, the operating system once on a
# fifth of them. The documents are short: what is read here is the rows.
# Then over HTTP on 127.0.0.1 with an operator token: the time until a trends answer is complete
# (the service rolls the 900,000 queued reports up from its start), and ROUNDS times each: one
# machine's changes (another machine each time), a
# day of the fleet's changes (since/until, pages of 1,000), 365 days of trends for one test;
# beside each, sqlite3 answering the same SQL on the same file (the peer: no HTTP, no JSON).
# Prints milliseconds (median and max) and the load average.
# Usage: bench/service/run-fleet-history.sh [BUILD_DIR]    (default: build)
#   MACHINES (100000), ROUNDS (20)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
machines=${MACHINES:-100000}
rounds=${ROUNDS:-20}
# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages sqlite3

start_named_service history
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
db="$work/history/service.db"
started=$SECONDS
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
echo "built $(sqlite3 "$db" 'SELECT count(*) FROM reports') reports of $machines machines," \
    "$(sqlite3 "$db" 'SELECT count(*) FROM change_events') change events," \
    "$(sqlite3 "$db" 'SELECT count(*) FROM trend_pending') reports queued for the roll-ups" \
    "in $((SECONDS - started)) s; load $(cut -d' ' -f1-3 /proc/loadavg)"

token=$("$build/bin/kvo-service" token --data "$work/history" | head -1)
start_named_service history
day=$(date -u -d '20 days ago' +%Y-%m-%d)
next_day=$(date -u -d '19 days ago' +%Y-%m-%d)
year_from=$(date -u -d '364 days ago' +%Y-%m-%d)
today=$(date -u +%Y-%m-%d)

python3 - "$port_history" "$token" "$db" "$machines" "$rounds" "$day" "$next_day" "$year_from" \
    "$today" <<'PY'
import json, random, sqlite3, statistics, sys, time, urllib.error, urllib.request
port, token, db, machines, rounds, day, next_day, year_from, today = sys.argv[1:]
machines, rounds = int(machines), int(rounds)
base = f"http://127.0.0.1:{port}/api/v1"

def get(path):
    request = urllib.request.Request(base + path, headers={"Authorization": "Bearer " + token})
    try:
        with urllib.request.urlopen(request, timeout=600) as answer:
            return json.loads(answer.read())
    except urllib.error.HTTPError as error:
        sys.exit(f"GET {path}: {error.code} {error.read().decode()}")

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

peer = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
peer_sql = {
    "one machine's changes": (
        "SELECT * FROM change_events WHERE computer_id = ? ORDER BY id DESC LIMIT 50", True),
    "a day of fleet changes": (
        f"SELECT * FROM change_events WHERE received >= '{day}' AND received < '{next_day}' "
        "ORDER BY id DESC", False),
    "365 days of trends": (
        f"SELECT CASE WHEN day < '{year_from}' THEN '' ELSE day END AS d, level_min, level_rec, "
        f"level_opt, sum(machines) FROM trend_test_days WHERE test_id = 'office-suite' "
        f"AND day <= '{today}' GROUP BY d, level_min, level_rec, level_opt ORDER BY d", False),
}
cases = {
    "one machine's changes":
        lambda m: len(get(f"/machines/m{m:06d}/changes")["changes"]),
    "a day of fleet changes": lambda m: day_of_changes(),
    "365 days of trends": lambda m: len(get(trend)["days"]),
}
for name, run in cases.items():
    service, sql_times, rows = [], [], 0
    for _ in range(rounds):
        m = random.randint(1, machines)
        took, rows = timed(lambda: run(m))
        service.append(took)
        sql, per_machine = peer_sql[name]
        took, _ = timed(lambda: peer.execute(sql, (f"m{m:06d}",) if per_machine else ()).fetchall())
        sql_times.append(took)
    print(f"{name}: kvo-service median {statistics.median(service):.1f} ms, max {max(service):.1f}"
          f" ({rows} rows); sqlite3 alone median {statistics.median(sql_times):.1f} ms, "
          f"max {max(sql_times):.1f}; load {load()}")
PY
