#!/usr/bin/env bash
# kvo-service under connections that cost a thread-per-connection server its workers, beside
# nginx in the same run, on loopback:
#   - IDLE connections held open (TCP connected, nothing sent): resident memory per connection,
#     and a normal client's GET of the configuration document meanwhile (p50/p99/max, ms);
#   - slowloris (headers one line every 10 s) and slow body (a body a few bytes every 10 s),
#     SLOW connections each from slowhttptest, with the same probe running beside them.
# Usage: bench/service/run-attacks.sh [BUILD_DIR]   (default: build)
#   IDLE (10000), SLOW (1000), ATTACK_SECONDS (30), PROBES (200 GETs, one every 10 ms)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
idle=${IDLE:-10000}
slow=${SLOW:-1000}
attack_seconds=${ATTACK_SECONDS:-30}
probes=${PROBES:-200}
probe=$root/bench/service/probe.py

# shellcheck source=servers.sh
source "$root/bench/service/servers.sh"
need_packages nginx slowhttptest
# Room for every attacking connection; the deadlines stay at their defaults (10 s for a header,
# 60 s for a body) except for the idle case, where the connections must outlive the measurement.
caps=(--max-connections $((idle + 1000)) --max-connections-per-address $((idle + 1000)))
start_service "${caps[@]}" --header-timeout 120 --idle-timeout 120
cp /dev/null "$work/www/config.xml"
curl -s "$service/audio/config/config_ind.xml" >"$work/www/config.xml"
start_nginx 4 $((idle + 1000))
nginx_master=$(cat "$work/nginx.pid")

idle_case() {  # name, port, pid
    local before after held
    before=$(resident_kib "$3")
    /usr/bin/python3 "$probe" hold "$2" "$idle" $((attack_seconds + 30)) >"$work/hold.out" &
    local holder=$!
    for _ in $(seq 600); do grep -q held "$work/hold.out" 2>/dev/null && break; sleep 0.1; done
    held=$(awk '{ print $2 }' "$work/hold.out")
    sleep 1
    after=$(resident_kib "$3")
    local latency
    latency=$(/usr/bin/python3 "$probe" latency "$2" /"$4" "$probes")
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    printf '%-12s %-30s %7s %12s %10s   %s\n' "$1" "idle connections" "$held" \
        "$(((after - before) / 1024))" \
        "$(awk -v a="$after" -v b="$before" -v n="$held" 'BEGIN { printf "%.0f", (a - b) * 1024 / n }')" \
        "$latency"
}

slow_case() {  # name, mode (-H slowloris, -B slow body), url, port, path
    slowhttptest "$2" -c "$slow" -r 500 -i 10 -x 10 -l "$attack_seconds" -p 3 -s 8192 \
        -t "$([ "$2" = -B ] && echo POST || echo GET)" -u "$3" -o "$work/slow" -g \
        >"$work/slow.out" 2>&1 &
    local attacker=$!
    sleep 5  # the connections pile up
    local latency
    latency=$(/usr/bin/python3 "$probe" latency "$4" "$5" "$probes")
    wait "$attacker" 2>/dev/null || true
    local pending
    pending=$(awk -F, 'NR > 1 { if ($4 > max) max = $4 } END { print max + 0 }' "$work/slow.csv" 2>/dev/null || echo "?")
    printf '%-12s %-30s %7s %12s %10s   %s\n' "$1" "$6" "$pending" "-" "-" "$latency"
}

printf '%-12s %-30s %7s %12s %10s   %s\n' server case conns "grown-MiB" "B/conn" \
    "normal GET: answered p50 p99 max (ms)"
idle_case kvo-service "$service_port" "$service_pid" audio/config/config_ind.xml
idle_case nginx "$nginx_port" "$nginx_master" config.xml
slow_case kvo-service -H "$service/audio/config/config_ind.xml" "$service_port" \
    /audio/config/config_ind.xml "slowloris (max connected)"
slow_case nginx -H "http://127.0.0.1:$nginx_port/config.xml" "$nginx_port" /config.xml \
    "slowloris (max connected)"
slow_case kvo-service -B "$service/kelvora.ws/KVOWebService.asmx" "$service_port" \
    /audio/config/config_ind.xml "slow body (max connected)"
slow_case nginx -B "http://127.0.0.1:$nginx_port/config.xml" "$nginx_port" /config.xml \
    "slow body (max connected)"
echo "(idle: $idle connections; slow: $slow connections for ${attack_seconds}s; $probes probes;" \
    "nginx with 4 workers; kvo-service with one thread per core)"
