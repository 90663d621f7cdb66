#!/usr/bin/env bash
# `kvo-service reports` beside the sqlite3 shell printing the same rows as JSON, in one run. The
# database holds what the control really posts (bench/service/recorded/: session, system and
# test reports from distinct computer ids), stored through a running kvo-service by wrk for
# FILL_SECONDS per kind. The sqlite3 side reads every row the listing reads, one SELECT per
# table, so both print each stored value once. Prints the best of ROUNDS runs of each, the
# time per report and the ratio, for all reports and for the system reports alone.
# Usage: bench/service/run-reports-listing.sh [BUILD_DIR]    (default: build)
#   FILL_SECONDS (3), ROUNDS (5), THREADS (4 wrk threads)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
fill_seconds=${FILL_SECONDS:-3}
rounds=${ROUNDS:-5}
threads=${THREADS:-4}
# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages wrk sqlite3
start_service
for kind in session system test; do
    wrk -t"$threads" -c32 -d"${fill_seconds}s" -s "$root/bench/service/recorded-post.lua" \
        "$service/" -- "$root/bench/service/recorded/$kind.xml" >/dev/null
done
kill "$service_pid"
wait "$service_pid" 2>/dev/null || true
db="$work/data/service.db"

# The rows of the reports a type letter selects (every report for an empty letter).
same_rows() {
    local where="" detail="" table
    if [ -n "$1" ]; then
        where="WHERE type = '$1'"
        detail="WHERE report_id IN (SELECT id FROM reports $where)"
    fi
    echo "SELECT id, type, received, document FROM reports $where ORDER BY id;"
    for table in sessions system_reports tests; do
        echo "SELECT * FROM $table $detail ORDER BY report_id;"
    done
    for table in system_records test_summary test_items; do
        echo "SELECT * FROM $table $detail ORDER BY report_id, position;"
    done
    echo "SELECT * FROM test_item_levels $detail ORDER BY report_id, item_position, position;"
}

# The best wall time in microseconds of ROUNDS runs of a command, its output thrown away.
best_us() {
    local best="" start elapsed
    for _ in $(seq "$rounds"); do
        start=$(date +%s%N)
        "$@" >/dev/null
        elapsed=$((($(date +%s%N) - start) / 1000))
        if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
    done
    echo "$best"
}

printf '%-22s %8s %14s %14s %10s %8s\n' "reports" "count" "kvo-service" "sqlite3 -json" \
    "us/report" "ratio"
for type in "" i; do
    count=$(sqlite3 "$db" "SELECT count(*) FROM reports ${type:+WHERE type = '$type'}")
    kvo=$(best_us "$build/bin/kvo-service" reports ${type:+--type "$type"} --data "$work/data")
    peer=$(best_us sqlite3 -json "$db" "$(same_rows "$type")")
    printf '%-22s %8d %12d us %12d us %10.1f %8.2f\n' "${type:-all}${type:+ (systems)}" \
        "$count" "$kvo" "$peer" "$(echo "$kvo / $count" | bc -l)" "$(echo "$kvo / $peer" | bc -l)"
done
echo "output bytes: kvo-service $("$build/bin/kvo-service" reports --data "$work/data" | wc -c)," \
    "sqlite3 $(sqlite3 -json "$db" "$(same_rows "")" | wc -c)"
echo "load average: $(cat /proc/loadavg)"
