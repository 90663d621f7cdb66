#!/usr/bin/env bash
# Requests per second of kvo-service on loopback, measured with wrk: the configuration document and
# ScoreSysInfo, each with and without keep-alive, beside nginx serving static files of the same
# sizes in the same run. Prints the median of RUNS runs per case.
# Usage: bench/service/run-wrk.sh [BUILD_DIR]    (default: build)
#   RUNS (3), SECONDS_PER_RUN (5), CONNECTIONS (32), THREADS (4)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-5}
connections=${CONNECTIONS:-32}
threads=${THREADS:-4}

# Setup: the load generator and the reference server are needed here only, not by the build.
if ! command -v wrk >/dev/null || { ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; }; then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        wrk nginx >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
chmod 755 "$work"
service_pid=
cleanup() {
    if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
    if [ -f "$work/nginx.pid" ]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/kvo-service" --listen 127.0.0.1:0 --data "$work/data" >"$work/service.out" \
    2>/dev/null &
service_pid=$!
for _ in $(seq 100); do
    grep -q listening "$work/service.out" 2>/dev/null && break
    sleep 0.05
done
service_port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/service.out")
service="http://127.0.0.1:$service_port"

envelope_start="<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xsd='http://www.w3.org/2001/XMLSchema' xmlns:soap12='http://www.w3.org/2003/05/soap-envelope'><soap12:Body>"
score_request="&lt;system&gt;&lt;group id=&quot;71105&quot; index=&quot;0&quot;&gt;&lt;vendor_id&gt;10de&lt;/vendor_id&gt;&lt;device_id&gt;1b80&lt;/device_id&gt;&lt;value&gt;10de 1b80 1043 8591 GP104 [GeForce GTX 1080]&lt;/value&gt;&lt;/group&gt;&lt;group id=&quot;71061&quot; index=&quot;0&quot;&gt;&lt;vendor_id&gt;0&lt;/vendor_id&gt;&lt;device_id&gt;0&lt;/device_id&gt;&lt;value&gt;Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz (GenuineIntel family 6 model 158 stepping 10)&lt;/value&gt;&lt;/group&gt;&lt;group id=&quot;71060&quot; index=&quot;0&quot;&gt;&lt;vendor_id&gt;0&lt;/vendor_id&gt;&lt;device_id&gt;0&lt;/device_id&gt;&lt;value&gt;Debian GNU/Linux 12 (bookworm)&lt;/value&gt;&lt;/group&gt;&lt;/system&gt;"
score_body="${envelope_start}<ScoreSysInfo xmlns=\"http://Kelvora/\"><data>${score_request}</data></ScoreSysInfo></soap12:Body></soap12:Envelope>"
printf '%s' "$score_body" >"$work/score-body.xml"
cat >"$work/score.lua" <<LUA
local f = io.open("$work/score-body.xml", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/soap+xml; charset=utf-8"
LUA

# Static files of the sizes the service answers with.
mkdir -p "$work/www"
curl -s "$service/audio/config/config_ind.xml" >"$work/www/config.xml"
curl -s -H 'Content-Type: application/soap+xml; charset=utf-8' --data-binary @"$work/score-body.xml" \
    "$service/kelvora.ws/KVOWebService.asmx" >"$work/www/score.xml"
grep -q '<ScoreSysInfoResult>' "$work/www/score.xml" || { echo "ScoreSysInfo failed" >&2; exit 1; }
chmod -R a+rX "$work/www"

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/tmp-body;
    proxy_temp_path $work/tmp-proxy;
    fastcgi_temp_path $work/tmp-fastcgi;
    uwsgi_temp_path $work/tmp-uwsgi;
    scgi_temp_path $work/tmp-scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
        default_type text/xml;
    }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work"
sleep 0.3

median_rps() {  # median Requests/sec of $runs runs of wrk "$@"
    local values=()
    for _ in $(seq "$runs"); do
        values+=("$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$@" |
            awk '/Requests\/sec/ { print $2 }')")
    done
    printf '%s\n' "${values[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

printf '%-44s %8s %14s %14s\n' case bytes keep-alive close
row() {  # name, bytes, wrk arguments...
    local name=$1 bytes=$2
    shift 2
    printf '%-44s %8s %14s %14s\n' "$name" "$bytes" "$(median_rps "$@")" \
        "$(median_rps -H 'Connection: close' "$@")"
}
config_bytes=$(curl -s "$service/audio/config/config_ind.xml" | wc -c)
score_bytes=$(curl -s -H 'Content-Type: application/soap+xml; charset=utf-8' \
    --data-binary @"$work/score-body.xml" "$service/kelvora.ws/KVOWebService.asmx" | wc -c)
row "kvo-service GET config_ind.xml" "$config_bytes" "$service/audio/config/config_ind.xml"
row "nginx GET static file, same size" "$config_bytes" "http://127.0.0.1:$nginx_port/config.xml"
row "kvo-service POST ScoreSysInfo" "$score_bytes" -s "$work/score.lua" \
    "$service/kelvora.ws/KVOWebService.asmx"
row "nginx GET static file, same size" "$score_bytes" "http://127.0.0.1:$nginx_port/score.xml"
echo "($runs runs of ${seconds}s each, $threads wrk threads, $connections connections, median" \
    "requests per second)"
