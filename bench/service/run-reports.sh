#!/usr/bin/env bash
# What the control really posts, stored durably: the session, system and test reports one run of
# `kvo` against kvo-service sent (bench/service/recorded/, taken on the loopback between them),
# posted with wrk from a distinct computer id per request into a fresh SQLite database at 32 and
# 256 connections; then the configuration document's p99 idle and while 32 connections post
# system reports. Prints requests per second and p50/p99 per case.
# Usage: bench/service/run-reports.sh [BUILD_DIR]    (default: build)
#   SECONDS_PER_RUN (5), THREADS (4 wrk threads)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${SECONDS_PER_RUN:-5}
threads=${THREADS:-4}
# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages wrk
start_service
post="$root/bench/service/recorded-post.lua"
cat >"$work/get.lua" <<'LUA'
done = function(summary, latency, requests)
    io.write(string.format("RESULT requests=%d rps=%.0f p50=%.3fms p99=%.3fms errors=%d\n",
        summary.requests, summary.requests / (summary.duration / 1e6),
        latency:percentile(50) / 1000, latency:percentile(99) / 1000,
        summary.errors.status + summary.errors.connect + summary.errors.read +
        summary.errors.write + summary.errors.timeout))
end
LUA
for kind in session system test; do
    for connections in 32 256; do
        printf '%-8s %4s connections  ' "$kind" "$connections"
        wrk -t"$threads" -c"$connections" -d"${seconds}s" -s "$post" "$service/" -- \
            "$root/bench/service/recorded/$kind.xml" | grep RESULT
    done
done
config="$service/audio/config/config_ind.xml"
printf 'configuration GET, idle             '
wrk -t1 -c4 -d"${seconds}s" -s "$work/get.lua" "$config" | grep RESULT
printf 'configuration GET, 32 posting       '
wrk -t"$threads" -c32 -d"$((seconds + 2))s" -s "$post" "$service/" -- \
    "$root/bench/service/recorded/system.xml" >/dev/null &
sleep 1
wrk -t1 -c4 -d"${seconds}s" -s "$work/get.lua" "$config" | grep RESULT
wait
echo "load average: $(cat /proc/loadavg)"
