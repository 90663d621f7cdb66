#!/usr/bin/env bash
# What the control really posts, stored durably: the session, system and test reports one run of
# `kvo` against kvo-service sent (bench/service/recorded/, taken on the loopback between them),
# posted with wrk from a distinct computer id per request into a fresh SQLite database at 32 and
# 256 connections; beside each round, SQLite alone storing reports of the system report's size
# in batches (sqlite_reports_peer, on the same disk); then system reports from a fleet of
# machines that report again (so each is compared with its previous one), and the configuration
# document's p99 idle and while 32 connections post system reports; and the report writer alone
# (report_writer_probe: 32 clients, no HTTP) with its CPU time per report, the figure a loaded
# machine moves least. Prints requests per second and p50/p99 per case, and the load average
# after each round.
# Usage: bench/service/run-reports.sh [BUILD_DIR]    (default: build)
#   SECONDS_PER_RUN (5), THREADS (4 wrk threads), ROUNDS (3), MACHINES (2000: the repeating fleet)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${SECONDS_PER_RUN:-5}
threads=${THREADS:-4}
rounds=${ROUNDS:-3}
machines=${MACHINES:-2000}
# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages wrk
start_service
post="$root/bench/service/recorded-post.lua"
recorded="$root/bench/service/recorded"
cat >"$work/get.lua" <<'LUA'
done = function(summary, latency, requests)
    io.write(string.format("RESULT requests=%d rps=%.0f p50=%.3fms p99=%.3fms errors=%d\n",
        summary.requests, summary.requests / (summary.duration / 1e6),
        latency:percentile(50) / 1000, latency:percentile(99) / 1000,
        summary.errors.status + summary.errors.connect + summary.errors.read +
        summary.errors.write + summary.errors.timeout))
end
LUA
peer() {  # batch
    rm -f "$work/peer.db"*
    printf 'sqlite alone, batches of %-3s      ' "$1"
    "$build/bench/sqlite_reports_peer" "$work/peer.db" "$seconds" "$1" 21 2200
}
for round in $(seq "$rounds"); do
    echo "round $round"
    peer 32
    for kind in session system test; do
        for connections in 32 256; do
            printf '%-8s %4s connections          ' "$kind" "$connections"
            wrk -t"$threads" -c"$connections" -d"${seconds}s" -s "$post" "$service/" -- \
                "$recorded/$kind.xml" | grep RESULT
        done
    done
    printf 'system, %s machines again, 32 conn. ' "$machines"
    wrk -t"$threads" -c32 -d"${seconds}s" -s "$post" "$service/" -- \
        "$recorded/system.xml" "$((machines / threads))" | grep RESULT
    peer 256
    for kind in system test; do
        printf 'writer alone, %-6s 32 clients      ' "$kind"
        "$build/bench/report_writer_probe" "$recorded/$kind.xml" 32 "$seconds"
    done
    printf 'writer alone, system again, 32 cl.   '
    "$build/bench/report_writer_probe" "$recorded/system.xml" 32 "$seconds" "$machines"
    echo "load average: $(cat /proc/loadavg)"
done
config="$service/audio/config/config_ind.xml"
printf 'configuration GET, idle              '
wrk -t1 -c4 -d"${seconds}s" -s "$work/get.lua" "$config" | grep RESULT
printf 'configuration GET, 32 posting        '
wrk -t"$threads" -c32 -d"$((seconds + 2))s" -s "$post" "$service/" -- \
    "$recorded/system.xml" >/dev/null &
posting=$!
sleep 1
wrk -t1 -c4 -d"${seconds}s" -s "$work/get.lua" "$config" | grep RESULT
wait "$posting"
echo "load average: $(cat /proc/loadavg)"
