#!/usr/bin/env bash
# The fleet API over 100,000 machines on SQLite, then on a fresh PostgreSQL cluster (Debian's
# postgresql, fsync on, in a temporary folder, run as nobody when this runs as root), with
# build/bench/fleet_bench. Filling each takes a few minutes.
# Usage: bench/service/run-fleet-api.sh [BUILD_DIR]    (default: build)
#   KVO_FLEET_MACHINES (100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d /tmp/kvo-fleet-api-bench-XXXXXX)
chmod 755 "$work"
as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
    else
        "$@"
    fi
}
cleanup() {
    [ -d "$work/pg/data" ] && as_server "$pg_bin/pg_ctl" -D "$work/pg/data" -m fast stop \
        >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== SQLite"
"$build/bench/fleet_bench"

echo "== PostgreSQL"
mkdir "$work/pg"
[ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$work/pg"
as_server "$pg_bin/initdb" -D "$work/pg/data" -U kvo --auth=trust -E UTF8 --locale=C >/dev/null
as_server "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -o \
    "-c listen_addresses='' -c unix_socket_directories='$work/pg' -c max_connections=200 -c shared_buffers=512MB" \
    start >/dev/null
KVO_FLEET_DATABASE="postgresql://kvo@/postgres?host=$work/pg&port=5432" \
    "$build/bench/fleet_bench"
