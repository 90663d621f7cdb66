#!/usr/bin/env bash
# The fleet API over 100,000 machines on SQLite, then on a fresh PostgreSQL cluster (Debian's
# postgresql, fsync on, in a temporary folder, run as nobody when this runs as root), with
# build/bench/fleet_bench. Filling each takes a few minutes.
# Usage: bench/service/run-fleet-api.sh [BUILD_DIR]    (default: build)
#   KVO_FLEET_MACHINES (100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"

echo "== SQLite"
"$build/bench/fleet_bench"

echo "== PostgreSQL"
start_postgres 200 512MB
KVO_FLEET_DATABASE="$database" \
    "$build/bench/fleet_bench"
