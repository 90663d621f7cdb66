#!/usr/bin/env bash
# What the webhook outbox costs report ingest: the recorded system and test reports posted by
# wrk at 32 connections, from a distinct computer id per request, side by side into fresh SQLite
# databases of the services of one run: "plain" without webhooks; "hooked" with a webhook
# subscribed to change and test-outcome events (each test report then writes an outbox row in
# its transaction, and the service delivers them to nginx meanwhile); "queued" the same with a
# receiver that refuses the connection and an hour's wait before a retry (the outbox's writes and
# one attempt per event); and, when BASE_PROGRAM names one, a kvo-service built without the
# outbox. Several rounds, the order turned each round.
# BACKEND=postgresql gives each service a database of its own on one fresh PostgreSQL cluster.
# Usage: bench/service/run-outbox.sh [BUILD_DIR]    (default: build)
#   SECONDS_PER_RUN (5), ROUNDS (3), THREADS (4 wrk threads), BASE_PROGRAM (none),
#   BACKEND (sqlite)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${SECONDS_PER_RUN:-5}
rounds=${ROUNDS:-3}
threads=${THREADS:-4}
# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages wrk nginx
start_nginx 2 1024 "" "location /hook { return 200; }"
storage=()
if [ "${BACKEND:-sqlite}" = postgresql ]; then
    start_postgres 400 256MB
fi
# The service's storage options: its own database on the cluster, else SQLite in its folder.
storage_of() {
    if [ "${BACKEND:-sqlite}" = postgresql ]; then
        as_server "$pg_bin/createdb" -h "$work/pg" -U kvo "$1"
        storage=(--database "postgresql://kvo@/$1?host=$work/pg&port=5432")
    fi
}
services=(plain hooked queued)
storage_of plain
start_named_service plain "${storage[@]}"
storage_of hooked
start_named_service hooked "${storage[@]}"
hooked_storage=("${storage[@]}")
storage_of queued
start_named_service queued --webhook-retry 3600000 "${storage[@]}"
queued_storage=("${storage[@]}")
"$build/bin/kvo-service" webhook add "http://127.0.0.1:$nginx_port/hook" \
    --events change,test-outcome --data "$work/hooked" "${hooked_storage[@]}" >/dev/null
"$build/bin/kvo-service" webhook add "http://127.0.0.1:$(free_port)/hook" \
    --events change,test-outcome --data "$work/queued" "${queued_storage[@]}" >/dev/null
if [ -n "${BASE_PROGRAM:-}" ]; then
    storage_of base
    service_program=$BASE_PROGRAM start_named_service base "${storage[@]}"
    services+=(base)
fi
post="$root/bench/service/recorded-post.lua"
for round in $(seq "$rounds"); do
    order=("${services[@]}")
    if [ $((round % 2)) -eq 0 ]; then
        mapfile -t order < <(printf '%s\n' "${services[@]}" | tac)
    fi
    for kind in system test; do
        for name in "${order[@]}"; do
            port_var="port_$name"
            printf 'round %d %-6s %-6s ' "$round" "$kind" "$name"
            wrk -t"$threads" -c32 -d"${seconds}s" -s "$post" "http://127.0.0.1:${!port_var}/" -- \
                "$root/bench/service/recorded/$kind.xml" | grep RESULT
        done
    done
done
"$build/bin/kvo-service" webhook list --data "$work/hooked" "${hooked_storage[@]}"
"$build/bin/kvo-service" webhook list --data "$work/queued" "${queued_storage[@]}"
echo "load average: $(cat /proc/loadavg)"
