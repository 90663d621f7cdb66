#!/usr/bin/env bash
# What counting the metrics costs: ScoreSysInfo requests per second (wrk, keep-alive, on
# loopback) of this build's kvo-service beside an older one without the metrics (BEFORE), at 32
# and 256 connections. The two run one after the other in alternating rounds, so a change in the
# machine's load falls on both; prints each round, the median of each program, the median of the rounds' ratios, and
# the load average before and after. A scrape every second (SCRAPE=1) adds Prometheus' own reads.
# Usage: BEFORE=OLD/bin/kvo-service bench/service/run-metrics-overhead.sh [BUILD_DIR]
#   ROUNDS (5), SECONDS_PER_RUN (5), THREADS (4 wrk threads), WORKERS (service threads, default:
#   the cores wrk's threads leave), SCRAPE (0)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
before=${BEFORE:?"BEFORE=PROGRAM names the kvo-service to compare with"}
rounds=${ROUNDS:-5}
seconds=${SECONDS_PER_RUN:-5}
threads=${THREADS:-4}
workers=${WORKERS:-$(($(nproc) > threads ? $(nproc) - threads : 1))}
scrape=${SCRAPE:-0}

# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages wrk curl
write_soap_bodies
service_program=$before start_named_service before --threads "$workers"
start_named_service after --threads "$workers"
# shellcheck disable=SC2154  # set by start_named_service
declare -A ports=([before]=$port_before [after]=$port_after)
endpoint=kelvora.ws/KVOWebService.asmx
token=$("$build/bin/kvo-service" token --data "$work/after")

scraper=
if [ "$scrape" = 1 ]; then
    (while sleep 1; do curl -s -H "Authorization: Bearer $token" \
        "http://127.0.0.1:$port_after/metrics" >/dev/null; done) &
    scraper=$!
    pids+=("$scraper")
fi

rate() {  # port, connections: requests per second
    wrk -t"$threads" -c"$2" -d"${seconds}s" -s "$work/score.lua" \
        "http://127.0.0.1:$1/$endpoint" | awk '/Requests\/sec/ { print $2 }'
}
median() { sort -g | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }'; }

echo "load before: $(cat /proc/loadavg)"
printf '%-6s %5s %12s %12s\n' round conns before-req/s after-req/s
for conns in 32 256; do
    : >"$work/before.$conns"
    : >"$work/after.$conns"
    for round in $(seq "$rounds"); do
        for which in before after; do rate "${ports[$which]}" "$conns" >>"$work/$which.$conns"; done
        printf '%-6s %5s %12s %12s\n' "$round" "$conns" "$(tail -1 "$work/before.$conns")" \
            "$(tail -1 "$work/after.$conns")"
    done
done
# Each round's ratio compares two runs a few seconds apart, so its median suffers the machine's
# swings less than the ratio of the two medians.
for conns in 32 256; do
    b=$(median <"$work/before.$conns")
    a=$(median <"$work/after.$conns")
    r=$(paste "$work/after.$conns" "$work/before.$conns" | awk '{ printf "%.3f\n", $1 / $2 }' | median)
    printf 'median at %3s connections: before %s, after %s; median of the rounds'"'"' after/before %s\n' \
        "$conns" "$b" "$a" "$r"
done
echo "load after: $(cat /proc/loadavg)"
echo "($rounds alternating rounds of ${seconds}s, $threads wrk threads, $workers service threads;" \
    "scrape every second: $scrape)"
curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$port_after/metrics" |
    grep -E '^kvo_http_requests_total\{endpoint="/kelvora' || true
