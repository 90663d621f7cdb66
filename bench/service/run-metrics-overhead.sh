#!/usr/bin/env bash
# What counting the metrics costs: ScoreSysInfo requests per second (wrk, keep-alive, on
# loopback) of this build's kvo-service beside an older one without the metrics (BEFORE), at 32
# and 256 connections, and the service's processor time per request (its user and system time
# over the requests wrk saw answered), which a loaded machine disturbs far less than the rate.
# The two run one after the other in alternating rounds, so a change in the machine's load falls
# on both; prints each round, each program's medians, the medians of the rounds' ratios, and the
# load average before and after. A scrape every second (SCRAPE=1) adds the scraper's reads.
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
before_pid=${pids[-1]}
start_named_service after --threads "$workers"
after_pid=${pids[-1]}
# shellcheck disable=SC2154  # set by start_named_service
declare -A ports=([before]=$port_before [after]=$port_after)
declare -A service_pids=([before]=$before_pid [after]=$after_pid)
endpoint=kelvora.ws/KVOWebService.asmx
token=$("$build/bin/kvo-service" token --data "$work/after")

scraper=
if [ "$scrape" = 1 ]; then
    (while sleep 1; do curl -s -H "Authorization: Bearer $token" \
        "http://127.0.0.1:$port_after/metrics" >/dev/null; done) &
    scraper=$!
    pids+=("$scraper")
fi

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rate() {  # which, connections: "requests/s processor-us/request"
    local start out end
    start=$(cpu_ticks "${service_pids[$1]}")
    out=$(wrk -t"$threads" -c"$2" -d"${seconds}s" -s "$work/score.lua" \
        "http://127.0.0.1:${ports[$1]}/$endpoint")
    end=$(cpu_ticks "${service_pids[$1]}")
    awk -v ticks=$((end - start)) -v hz="$(getconf CLK_TCK)" '
        / requests in / { n = $1 } /Requests\/sec/ { rps = $2 }
        END { printf "%s %.1f\n", rps, ticks / hz * 1e6 / n }' <<<"$out"
}
median() { sort -g | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }'; }

echo "load before: $(cat /proc/loadavg)"
printf '%-6s %5s %12s %8s %12s %8s\n' round conns before-req/s us/req after-req/s us/req
for conns in 32 256; do
    : >"$work/before.$conns"
    : >"$work/after.$conns"
    for round in $(seq "$rounds"); do
        for which in before after; do rate "$which" "$conns" >>"$work/$which.$conns"; done
        b_rps=$(tail -1 "$work/before.$conns" | cut -d' ' -f1)
        b_us=$(tail -1 "$work/before.$conns" | cut -d' ' -f2)
        printf '%-6s %5s %12s %8s %12s %8s\n' "$round" "$conns" "$b_rps" "$b_us" \
            $(tail -1 "$work/after.$conns")
    done
done
# Each round's ratio compares two runs a few seconds apart, so its median suffers the machine's
# swings less than the ratio of the two medians.
column_median() { cut -d' ' -f"$1" | median; }
ratio_median() {  # column
    paste -d' ' "$work/after.$conns" "$work/before.$conns" |
        awk -v c="$1" '{ printf "%.3f\n", $c / $(c + 2) }' | median
}
for conns in 32 256; do
    printf 'at %3s connections: req/s before %s, after %s, rounds'"'"' after/before %s;' \
        "$conns" "$(column_median 1 <"$work/before.$conns")" \
        "$(column_median 1 <"$work/after.$conns")" "$(ratio_median 1)"
    printf ' processor us/request before %s, after %s, rounds'"'"' after/before %s\n' \
        "$(column_median 2 <"$work/before.$conns")" "$(column_median 2 <"$work/after.$conns")" \
        "$(ratio_median 2)"
done
echo "load after: $(cat /proc/loadavg)"
echo "($rounds alternating rounds of ${seconds}s, $threads wrk threads, $workers service threads;" \
    "scrape every second: $scrape)"
curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$port_after/metrics" |
    grep -E '^kvo_http_requests_total\{endpoint="/kelvora' || true
