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
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
nginx=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/kvo-fleet-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    [ -d "$work/pg" ] && as_server "$pg_bin/pg_ctl" -D "$work/pg/data" -m immediate stop >/dev/null 2>&1 || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
    else
        "$@"
    fi
}
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# PostgreSQL, durable as a deployment runs it.
mkdir "$work/pg"
[ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$work/pg"
as_server "$pg_bin/initdb" -D "$work/pg/data" -U kvo --auth=trust -E UTF8 --locale=C >/dev/null
as_server "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -o \
    "-c listen_addresses='' -c unix_socket_directories='$work/pg' -c max_connections=300 -c shared_buffers=256MB" \
    start >/dev/null
database="postgresql://kvo@/postgres?host=$work/pg&port=5432"

# start_service NAME [kvo-service options...]: sets port_NAME.
start_service() {
    local name=$1
    shift
    "$build/bin/kvo-service" --listen 127.0.0.1:0 --data "$work/$name" \
        --key "$work/shared.key" --threads "$workers" --request-log /dev/null "$@" \
        >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 200); do
        grep -q listening "$work/$name.out" 2>/dev/null && break
        sleep 0.05
    done
    declare -g "port_$name=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/$name.out")"
}
"$build/bin/kvo-service" key --generate "$work/shared.key" >/dev/null
start_service sqlite
start_service pg1 --database "$database"
start_service pg2 --database "$database"

# nginx: round robin to the two PostgreSQL instances, and the static answers beside.
nginx_port=$(free_port)
mkdir -p "$work/www"
cat >"$work/nginx.conf" <<CONF
worker_processes $workers;
worker_rlimit_nofile 8192;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/tmp-body;
    proxy_temp_path $work/tmp-proxy;
    fastcgi_temp_path $work/tmp-fastcgi;
    uwsgi_temp_path $work/tmp-uwsgi;
    scgi_temp_path $work/tmp-scgi;
    upstream fleet {
        server 127.0.0.1:$port_pg1;
        server 127.0.0.1:$port_pg2;
        keepalive 128;
    }
    server {
        listen 127.0.0.1:$nginx_port backlog=4096;
        keepalive_requests 1000000;
        location /www/ { root $work; default_type text/xml; }
        location / {
            proxy_pass http://fleet;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host \$http_host;
        }
    }
}
CONF
"$nginx" -c "$work/nginx.conf" -p "$work"
sleep 0.3

envelope_start="<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12='http://www.w3.org/2003/05/soap-envelope'><soap12:Body>"
envelope_end="</soap12:Body></soap12:Envelope>"
score_request="&lt;system&gt;&lt;group id=&quot;71105&quot; index=&quot;0&quot;&gt;&lt;vendor_id&gt;10de&lt;/vendor_id&gt;&lt;device_id&gt;1b80&lt;/device_id&gt;&lt;value&gt;GP104 [GeForce GTX 1080]&lt;/value&gt;&lt;/group&gt;&lt;group id=&quot;71061&quot; index=&quot;0&quot;&gt;&lt;vendor_id&gt;0&lt;/vendor_id&gt;&lt;device_id&gt;0&lt;/device_id&gt;&lt;value&gt;Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz (GenuineIntel family 6 model 158 stepping 10)&lt;/value&gt;&lt;/group&gt;&lt;group id=&quot;71060&quot; index=&quot;0&quot;&gt;&lt;vendor_id&gt;0&lt;/vendor_id&gt;&lt;device_id&gt;0&lt;/device_id&gt;&lt;value&gt;Debian GNU/Linux 12 (bookworm)&lt;/value&gt;&lt;/group&gt;&lt;/system&gt;"
printf '%s' "${envelope_start}<ScoreSysInfo xmlns=\"http://Kelvora/\"><data>${score_request}</data></ScoreSysInfo>${envelope_end}" >"$work/score-body.xml"
printf '%s' "${envelope_start}<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>s</type><data><![CDATA[<?xml version=\"1.0\" encoding=\"utf-8\"?><session><session_id>0123456789abcdef0123456789abcdef</session_id><computer_id>6f9619ff8b86d011b42d00c04fc964ff</computer_id><application>tolm_ob</application></session>]]></data></LoadXmlDoc>${envelope_end}" >"$work/report-body.xml"
for name in score report; do
    cat >"$work/$name.lua" <<LUA
local f = io.open("$work/$name-body.xml", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/soap+xml; charset=utf-8"
LUA
    curl -s -H 'Content-Type: application/soap+xml; charset=utf-8' \
        --data-binary @"$work/$name-body.xml" \
        "http://127.0.0.1:$port_sqlite/kelvora.ws/KVOWebService.asmx" >"$work/www/$name.xml"
done
grep -q '<ScoreSysInfoResult>' "$work/www/score.xml" || { echo "ScoreSysInfo failed" >&2; exit 1; }
grep -q '<LoadXmlDocResult>OK' "$work/www/report.xml" || { echo "LoadXmlDoc failed" >&2; exit 1; }
chmod -R a+rX "$work/www"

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
