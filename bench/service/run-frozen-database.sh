#!/usr/bin/env bash
# The configuration document's GET latency from kvo-service on PostgreSQL while its database is
# frozen (every server process stopped with SIGSTOP, as a hung machine leaves it) and 32
# connections keep posting the recorded system report, beside the same GETs idle, while the
# database is live under the same writers, and from nginx serving the same bytes in the same run.
# Each case ROUNDS times; prints wrk's requests per second and p50/p99, and the writers' answers.
# Usage: bench/service/run-frozen-database.sh [BUILD_DIR]    (default: build)
#   SECONDS_PER_RUN (5), ROUNDS (2), DATABASE_TIMEOUT (5, seconds), THREADS (4 wrk threads)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${SECONDS_PER_RUN:-5}
rounds=${ROUNDS:-2}
timeout=${DATABASE_TIMEOUT:-5}
threads=${THREADS:-4}
# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages wrk curl nginx
start_postgres 100 128MB
start_service --database "$database" --database-timeout "$timeout"
config_path=/audio/config/config_ind.xml
mkdir -p "$work/www/audio/config"
curl -s -o "$work/www$config_path" "$service$config_path"
start_nginx 1 1024
cat >"$work/get.lua" <<'LUA'
done = function(summary, latency, requests)
    io.write(string.format("RESULT rps=%.0f p50=%.3fms p99=%.3fms errors=%d\n",
        summary.requests / (summary.duration / 1e6),
        latency:percentile(50) / 1000, latency:percentile(99) / 1000,
        summary.errors.status + summary.errors.connect + summary.errors.read +
        summary.errors.write + summary.errors.timeout))
end
LUA
server_processes() {
    local postmaster
    postmaster=$(head -1 "$work/pg/data/postmaster.pid")
    echo "$postmaster" $(pgrep -P "$postmaster")
}
get() {  # label url
    printf '%-40s %s\n' "$1" "$(wrk -t1 -c4 -d"${seconds}s" -s "$work/get.lua" "$2" | grep RESULT)"
}
# 32 connections posting system reports for the GET's duration and a second either side.
with_writers() {  # label url
    wrk -t"$threads" -c32 -d"$((seconds + 2))s" --timeout "$((timeout + 2))s" \
        -s "$root/bench/service/recorded-post.lua" "$service/" -- \
        "$root/bench/service/recorded/system.xml" >"$work/writers.txt" &
    local writers=$!
    sleep 1
    get "$1" "$2"
    wait "$writers"
    printf '%-40s %s\n' "  the writers meanwhile" "$(grep RESULT "$work/writers.txt")"
}

echo "load average: $(cat /proc/loadavg)"
for round in $(seq "$rounds"); do
    echo "round $round"
    get "nginx, idle" "http://127.0.0.1:$nginx_port$config_path"
    get "kvo-service, idle" "$service$config_path"
    with_writers "kvo-service, 32 writers, database live" "$service$config_path"
    # shellcheck disable=SC2046
    kill -STOP $(server_processes)
    with_writers "kvo-service, 32 writers, database frozen" "$service$config_path"
    # shellcheck disable=SC2046
    kill -CONT $(server_processes)
    echo "load average: $(cat /proc/loadavg)"
done
