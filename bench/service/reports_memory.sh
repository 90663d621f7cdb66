#!/bin/sh
# Peak memory of `kvo-service reports` over 10 and over 200,000 stored reports, beside the sqlite3
# shell printing the same rows as JSON, in one run: a streamed listing needs the same memory
# whatever the count, as the sqlite3 shell does.
#   bench/service/reports_memory.sh [BUILD_DIR] [REPORTS]
# The reports are session reports with a 200-byte document each, written straight into a
# database the service made (import of the starter tests), so filling it takes seconds.
set -eu

build=${1:-build}
many=${2:-200000}
service="$build/bin/kvo-service"
[ -x "$service" ] || { echo "no $service: build first" >&2; exit 1; }
command -v sqlite3 >/dev/null 2>&1 || { echo "the sqlite3 shell (Debian package sqlite3) is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (Debian package time) is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A data folder with COUNT session reports.
fill() {
    data="$work/$1"
    "$service" import tests "$(dirname "$0")/../../service/catalogue/tests.xml" --data "$data" \
        >/dev/null
    sqlite3 "$data/service.db" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
INSERT INTO reports (id, type, document)
    SELECT i, 's', printf('<session id="%08d">%s</session>', i, printf('%.*c', 170, 'x')) FROM n;
INSERT INTO sessions (report_id, session_id, computer_id, application)
    SELECT id, 'session-' || id, 'computer-' || (id % 97), 'bench' FROM reports;
COMMIT;
SQL
}

# Peak resident memory in KiB of one run, its output thrown away.
peak() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

fill 10
fill "$many"
query='SELECT r.id, r.type, r.received, s.session_id, s.computer_id, s.application, r.document
       FROM reports r JOIN sessions s ON s.report_id = r.id ORDER BY r.id'
row() {
    label=$1 small=$2 large=$3
    printf '%-32s %12s %12s %8s\n' "$label" "$small" "$large" \
        "$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.2f", a / b }')"
}
printf '%-32s %12s %12s %8s\n' "peak memory (KiB)" "10 reports" "$many" "ratio"
row "kvo-service reports" "$(peak "$service" reports --data "$work/10")" \
    "$(peak "$service" reports --data "$work/$many")"
row "sqlite3 -json, the same rows" "$(peak sqlite3 -json "$work/10/service.db" "$query")" \
    "$(peak sqlite3 -json "$work/$many/service.db" "$query")"
