#!/usr/bin/env bash
# The bounds on an operator's work at 100,000 machines (SQLite), through a running kvo-service:
# evaluate of a catalogue test, of the largest document accepted (1,000 items, two levels) and of
# the 10,000-item document (three levels), each with its time, status, RSS growth (the peak over
# the RSS before) and whether the service lived; then machine searches, 64 at once, for a text
# no machine holds, one most hold and one a seventh hold, with the configuration document's GET
# latency meanwhile (and idle). With BEFORE=PROGRAM an older kvo-service runs the same on a copy
# of the same database first, side by side; every run has an address space cap (CAP, default
# 8G), so a service that would take the machine's memory fails alone.
# Usage: bench/service/run-fleet-bounds.sh [BUILD_DIR]    (default: build)
#   KVO_FLEET_DATA  folder of a filled fleet (made by build/bench/fleet_bench when missing)
#   BEFORE (none), CAP (8G), SECONDS_PER_RUN (10)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
fleet=${KVO_FLEET_DATA:-/var/tmp/kvo-fleet-100k}
cap=${CAP:-8G}
seconds=${SECONDS_PER_RUN:-10}

# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages wrk curl prlimit=util-linux

if [ ! -f "$fleet/service.db" ]; then
    echo "filling $fleet with 100,000 machines (a few minutes)"
    KVO_FLEET_DATA=$fleet "$build/bench/fleet_bench" --benchmark_filter=BM_Summary >/dev/null
fi

requirements_document 10000 3 >"$work/items-10000.xml"
requirements_document 1000 2 >"$work/items-1000.xml"

start() {  # label program
    mkdir -p "$work/$1"
    cp "$fleet/service.db" "$work/$1/service.db"
    token=$("$2" token --data "$work/$1")
    local started=$SECONDS
    prlimit --as="$(numfmt --from=iec "$cap")" "$2" --listen 127.0.0.1:0 --data "$work/$1" \
        --request-log /dev/null >"$work/$1.out" 2>"$work/$1.err" &
    pid=$!
    pids+=("$pid")
    until grep -q listening "$work/$1.out" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || { cat "$work/$1.err" >&2; exit 1; }
        sleep 0.1
    done
    port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/$1.out")
    echo "  start (with any migration): $((SECONDS - started)) s, RSS $(($(kib "$pid" VmRSS) / 1024)) MB"
}

evaluate() {  # what query body-file
    evaluate_memory "$1" "http://127.0.0.1:$port/api/v1/evaluate$2" "$token" "$3" "$pid" \
        "$work/$label.err"
}

percentiles() {  # wrk --latency output -> "P50 / P99 ms"
    awk '$1 == "50%" || $1 == "99%" { v = $2; if (v ~ /us$/) v = v / 1000; else if (v ~ /ms$/) v = v + 0;
         else if (v ~ /s$/) v = v * 1000; printf "%s%.2f", (n++ ? " / " : ""), v } END { print " ms" }'
}

config_get() {
    wrk -t1 -c1 -d"${seconds}s" --latency "http://127.0.0.1:$port/audio/config/config_ind.xml" |
        percentiles
}

searches() {  # text
    local url="http://127.0.0.1:$port/api/v1/machines?q=$1"
    wrk -t4 -c64 -d"${seconds}s" --latency -H "Authorization: Bearer $token" "$url" \
        >"$work/search.txt" &
    local load=$!
    local config
    config=$(config_get)
    wait "$load"
    echo "  64 searches q=$1: $(awk '/Requests\/sec/ { print $2 }' "$work/search.txt")/s, p50 / p99 $(percentiles <"$work/search.txt"); configuration GET meanwhile p50 / p99 $config"
}

run() {  # label program
    label=$1
    echo "== $1 ($2)"
    start "$1" "$2"
    echo "  configuration GET idle p50 / p99 $(config_get)"
    searches "nothing-like-this"
    searches "debian"
    searches "cortex-a72"
    evaluate "evaluate of a catalogue test (3d-game)" "?test=3d-game" /dev/null
    evaluate "evaluate of 1,000 items x 2 levels, limit 1000" "?level=rec&limit=1000" \
        "$work/items-1000.xml"
    evaluate "evaluate of 10,000 items x 3 levels" "?level=rec" "$work/items-10000.xml"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "${work:?}/$1"
}

echo "load average: $(cat /proc/loadavg)"
if [ -n "${BEFORE:-}" ]; then
    run before "$BEFORE"
fi
run after "$build/bin/kvo-service"
echo "load average: $(cat /proc/loadavg)"
