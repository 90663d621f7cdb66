#!/usr/bin/env bash
# Requests per second and p99 latency of kvo-service on loopback, measured with wrk: the
# configuration document (keep-alive and Connection: close), ScoreSysInfo and LoadXmlDoc, at 32
# and 256 connections, each beside nginx serving a static file of the same size in the same run
# (same number of worker threads). Prints the median of RUNS runs per case, the ratio to nginx,
# and the kernel's ListenOverflows/ListenDrops counters over the whole run (nstat).
# Usage: bench/service/run-wrk.sh [BUILD_DIR]    (default: build)
#   RUNS (3), SECONDS_PER_RUN (5), THREADS (4 wrk threads), WORKERS (service and nginx threads,
#   default: the cores wrk's threads leave, so neither server competes with the load for a core)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-5}
threads=${THREADS:-4}
workers=${WORKERS:-$(($(nproc) > threads ? $(nproc) - threads : 1))}

# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages wrk nginx nstat=iproute2
start_service --threads "$workers"

write_soap_bodies

# Static files of the sizes the service answers with.
soap() { curl -s -H 'Content-Type: application/soap+xml; charset=utf-8' --data-binary @"$1" \
    "$service/kelvora.ws/KVOWebService.asmx"; }
curl -s "$service/audio/config/config_ind.xml" >"$work/www/config.xml"
soap "$work/score-body.xml" >"$work/www/score.xml"
soap "$work/report-body.xml" >"$work/www/report.xml"
grep -q '<ScoreSysInfoResult>' "$work/www/score.xml" || { echo "ScoreSysInfo failed" >&2; exit 1; }
grep -q '<LoadXmlDocResult>OK' "$work/www/report.xml" || { echo "LoadXmlDoc failed" >&2; exit 1; }
start_nginx "$workers" 4096

# One wrk run: "requests/s p99-ms"
wrk_once() {
    wrk -t"$threads" -c"$1" -d"${seconds}s" --latency "${@:2}" | awk '
        /Requests\/sec/ { rps = $2 }
        $1 == "99%" { v = $2; if (v ~ /us$/) v = v / 1000; else if (v ~ /ms$/) v = v + 0;
                      else if (v ~ /s$/) v = v * 1000; p99 = v }
        END { printf "%s %.2f\n", rps, p99 }'
}
# The median run of $runs by rate: "requests/s p99-ms"
wrk_median() {
    for _ in $(seq "$runs"); do wrk_once "$@"; done | sort -g | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }'
}

nstat -n >/dev/null  # resets the counters nstat shows next
printf '%-34s %5s %6s %12s %8s %12s %8s %6s\n' case conns bytes kvo-req/s p99-ms nginx-req/s p99-ms ratio
row() {  # name, connections, nginx file, service path, close (0 or 1), [wrk script]
    local name=$1 conns=$2 file=$3 path=$4 close=$5 script=${6:-}
    local both=() ours=()
    if [ "$close" = 1 ]; then both=(-H 'Connection: close'); fi
    if [ -n "$script" ]; then ours=(-s "$script"); fi
    local our_rps our_p99 their_rps their_p99
    read -r our_rps our_p99 <<<"$(wrk_median "$conns" "${both[@]}" "${ours[@]}" "$service/$path")"
    read -r their_rps their_p99 <<<"$(wrk_median "$conns" "${both[@]}" \
        "http://127.0.0.1:$nginx_port/$file")"
    printf '%-34s %5s %6s %12s %8s %12s %8s %6s\n' "$name" "$conns" "$(wc -c <"$work/www/$file")" \
        "$our_rps" "$our_p99" "$their_rps" "$their_p99" \
        "$(awk -v a="$our_rps" -v b="$their_rps" 'BEGIN { printf "%.2f", a / b }')"
}
config=audio/config/config_ind.xml
endpoint=kelvora.ws/KVOWebService.asmx
for conns in 32 256; do
    row "GET config, keep-alive" "$conns" config.xml "$config" 0
    row "GET config, Connection: close" "$conns" config.xml "$config" 1
    row "POST ScoreSysInfo" "$conns" score.xml "$endpoint" 0 "$work/score.lua"
done
row "POST LoadXmlDoc (durable)" 32 report.xml "$endpoint" 0 "$work/report.lua"
echo "($runs runs of ${seconds}s each, $threads wrk threads, $workers service threads and nginx" \
    "workers; median by requests per second; ratio = kvo-service / nginx)"
nstat -z TcpExtListenOverflows TcpExtListenDrops | awk 'NR > 1 || !/^#/ { print "kernel:", $1, $2 }'
