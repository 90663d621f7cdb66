#!/usr/bin/env bash
# Storage figures of kvo-service, measured with wrk on loopback in one run:
#   - LoadXmlDoc (durable) and ScoreSysInfo: one instance on SQLite, against two instances on
#     one PostgreSQL database behind nginx (round robin), against nginx serving the same answer
#     as a static file (the ceiling of the loopback path);
#   - LoadXmlDoc on SQLite at 1 to 64 connections (group commit), and at 32 connections the
#     fsync calls per report, counted by perf at the kernel's syscall tracepoints;
#   - bytes per report on each backend, from reports a control of this build sends.
# PostgreSQL is a fresh cluster from Debian's postgresql package, fsync on, in a temporary
# folder, run as nobody when this runs as root.
# Usage: bench/service/run-fleet.sh [BUILD_DIR]    (default: build)
#   SECONDS_PER_RUN (5), THREADS (4 wrk threads), WORKERS (service threads, default: cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${SECONDS_PER_RUN:-5}
threads=${THREADS:-4}
workers=${WORKERS:-$(nproc)}
for tool in wrk nginx perf; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
        { echo "run-fleet.sh needs $tool (Debian packages wrk nginx linux-perf)" >&2; exit 1; }
done

# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
start_postgres 300 256MB

# start_service NAME [kvo-service options...]: sets port_NAME.
start_service() {
    start_named_service "$@" --key "$work/shared.key" --threads "$workers" --request-log /dev/null
}
"$build/bin/kvo-service" key --generate "$work/shared.key" >/dev/null
start_service sqlite
start_service pg1 --database "$database"
start_service pg2 --database "$database"

# nginx: round robin to the two PostgreSQL instances, and the static answers beside.
write_soap_bodies
for name in score report; do
    curl -s -H 'Content-Type: application/soap+xml; charset=utf-8' \
        --data-binary @"$work/$name-body.xml" \
        "http://127.0.0.1:$port_sqlite/kelvora.ws/KVOWebService.asmx" >"$work/www/$name.xml"
done
grep -q '<ScoreSysInfoResult>' "$work/www/score.xml" || { echo "ScoreSysInfo failed" >&2; exit 1; }
grep -q '<LoadXmlDocResult>OK' "$work/www/report.xml" || { echo "LoadXmlDoc failed" >&2; exit 1; }
start_nginx "$workers" 4096 "
    upstream fleet {
        server 127.0.0.1:$port_pg1;
        server 127.0.0.1:$port_pg2;
        keepalive 128;
    }" "
        location /www/ { alias $work/www/; }
        location / {
            proxy_pass http://fleet;
            proxy_http_version 1.1;
            proxy_set_header Connection \"\";
            proxy_set_header Host \$http_host;
        }"

# wrk_row NAME CONNECTIONS URL [script]: "requests/s p99-ms" of one run
wrk_once() {
    local conns=$1 url=$2 script=${3:-}
    local args=()
    [ -n "$script" ] && args=(-s "$script")
    wrk -t"$((threads < conns ? threads : conns))" -c"$conns" -d"${seconds}s" --latency "${args[@]}" "$url" | awk '
        /Requests\/sec/ { rps = $2 }
        $1 == "99%" { v = $2; if (v ~ /us$/) v = v / 1000; else if (v ~ /ms$/) v = v + 0;
                      else if (v ~ /s$/) v = v * 1000; p99 = v }
        END { printf "%.0f %.2f", rps, p99 }'
}
endpoint=kelvora.ws/KVOWebService.asmx
printf '%-12s %5s  %-34s %12s %8s\n' operation conns server req/s p99-ms
for op in report score; do
    for conns in 32 256; do
        for target in "SQLite, one instance|http://127.0.0.1:$port_sqlite/$endpoint|$work/$op.lua" \
            "PostgreSQL, two behind nginx|http://127.0.0.1:$nginx_port/$endpoint|$work/$op.lua" \
            "nginx, static answer|http://127.0.0.1:$nginx_port/www/$op.xml|"; do
            IFS='|' read -r label url script <<<"$target"
            read -r rps p99 <<<"$(wrk_once "$conns" "$url" "$script")"
            printf '%-12s %5s  %-34s %12s %8s\n' \
                "$([ $op = report ] && echo LoadXmlDoc || echo ScoreSysInfo)" "$conns" "$label" "$rps" "$p99"
        done
    done
done

# Group commit: LoadXmlDoc on SQLite as the number of connections grows.
echo
for conns in 1 4 16 32 64; do
    read -r rps p99 <<<"$(wrk_once "$conns" "http://127.0.0.1:$port_sqlite/$endpoint" "$work/report.lua")"
    printf 'LoadXmlDoc on SQLite, %3s connections: %8s reports/s, p99 %s ms\n' "$conns" "$rps" "$p99"
done

# Reports per fsync on SQLite: wrk again at 32 connections while perf counts the service's
# fsync and fdatasync calls at the kernel's syscall tracepoints (no cost on the other calls).
sqlite_db="$work/sqlite/service.db"
count_reports() { "$build/bin/kvo-service" reports --data "$work/sqlite" | wc -l; }
before=$(count_reports)
perf stat -x, -e syscalls:sys_enter_fsync,syscalls:sys_enter_fdatasync -p "${pids[0]}" \
    -o "$work/fsync.csv" -- sleep "$((seconds + 1))" &
perf_pid=$!
read -r rps p99 <<<"$(wrk_once 32 "http://127.0.0.1:$port_sqlite/$endpoint" "$work/report.lua")"
wait "$perf_pid"
reports=$(($(count_reports) - before))
syncs=$(awk -F, '/sys_enter_f/ { n += $1 } END { print n + 0 }' "$work/fsync.csv")
echo
echo "LoadXmlDoc on SQLite, 32 connections: $rps reports/s (p99 $p99 ms); $reports reports" \
    "stored, $syncs fsync calls: $(awk -v s="$syncs" -v r="$reports" 'BEGIN { printf "%.4f", s / r }')" \
    "fsync per report ($(du -k "$sqlite_db" | cut -f1) KiB database)"
# Bytes per report as the control sends them: the main job's page script run by a control of
# this build, $pages times against a fresh SQLite instance and against the PostgreSQL pair;
# database growth divided by the reports stored (three per page: session, system, test).
pages=${PAGES:-30}
prefix="$work/prefix"
kvo() { "$build/bin/kvo" --prefix "$prefix" "$@"; }
cat >"$work/page.jsonl" <<'SCRIPT'
["get", "System", "json_ob"]
["get", "Value", "os.name"]
["get", "Test", "<?xml version=\"1.0\" encoding=\"utf-8\"?><tests><test id=\"3d-game\"></test></tests>"]
SCRIPT
kvo regsvr "$build/lib/Mardle_kvox.so" >/dev/null
kvo reg add 'HKLM\software\Kelvora' /v SetupKey /d "$("$build/bin/kvo-service" key --key "$work/shared.key")" /f >/dev/null
start_service sizes --plugins "$build/lib"
pg_size() { psql -qtA "$database" -c "SELECT pg_database_size(current_database())"; }
for target in "SQLite|$port_sizes" "PostgreSQL|$nginx_port"; do
    IFS='|' read -r label port <<<"$target"
    kvo reg add 'HKLM\software\Kelvora' /v ConfigHost /d "127.0.0.1:$port" /f >/dev/null
    kvo script "$work/page.jsonl" >/dev/null 2>&1  # installs the plug-ins once
    if [ "$label" = SQLite ]; then
        # The pages in use once the WAL is checkpointed into the database file.
        size() {
            python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
q = lambda p: db.execute("PRAGMA " + p).fetchone()[0]
print((q("page_count") - q("freelist_count")) * q("page_size"))' "$work/sizes/service.db"
        }
        count() { "$build/bin/kvo-service" reports --data "$work/sizes" | wc -l; }
        "$build/bin/kvo-service" reports --data "$work/sizes" >/dev/null
    else
        psql -qtA "$database" -c "CHECKPOINT" >/dev/null
        size() { pg_size; }
        count() { psql -qtA "$database" -c "SELECT count(*) FROM reports"; }
    fi
    bytes_before=$(size)
    reports_before=$(count)
    for _ in $(seq "$pages"); do kvo script "$work/page.jsonl" >/dev/null 2>&1; done
    [ "$label" = PostgreSQL ] && psql -qtA "$database" -c "CHECKPOINT" >/dev/null
    reports=$(($(count) - reports_before))
    echo "$label: $reports reports from $pages pages, $(($(size) - bytes_before)) bytes more:" \
        "$(awk -v b="$(($(size) - bytes_before))" -v r="$reports" 'BEGIN { printf "%.0f", b / r }') bytes per report"
done
documents=$("$build/bin/kvo-service" reports --data "$work/sizes" | tail -3 |
    python3 -c 'import json, sys; print(" ".join(l["type"] + "=" + str(len(l["document"].encode())) for l in map(json.loads, sys.stdin)))')
echo "one page's documents (bytes): $documents"

echo "($seconds s per run, $threads wrk threads, $workers service threads and nginx workers," \
    "PostgreSQL $("$pg_bin/postgres" --version | awk '{ print $3 }') with fsync on)"
