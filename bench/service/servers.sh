# Sourced by the service benchmarks: starts kvo-service and nginx on loopback in a temporary
# folder ($work) and stops both on exit. Needs $build (the build folder).
#   start_service [kvo-service options...]   sets service_port and service
#   start_nginx WORKERS CONNECTIONS          serves $work/www; sets nginx_port
work=$(mktemp -d)
chmod 755 "$work"
mkdir -p "$work/www"
service_pid=
cleanup() {
    if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
    if [ -f "$work/nginx.pid" ]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

# The load tools and the reference server are needed by the benchmarks only, not by the build.
need_packages() {
    local missing=()
    for tool in "$@"; do
        command -v "${tool%%=*}" >/dev/null || [ -x "/usr/sbin/${tool%%=*}" ] || missing+=("${tool#*=}")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

start_service() {
    "$build/bin/kvo-service" --listen 127.0.0.1:0 --data "$work/data" \
        --request-log "$work/requests.log" "$@" >"$work/service.out" 2>/dev/null &
    service_pid=$!
    for _ in $(seq 100); do
        grep -q listening "$work/service.out" 2>/dev/null && break
        sleep 0.05
    done
    service_port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/service.out")
    service="http://127.0.0.1:$service_port"
}

start_nginx() {  # workers, connections per worker
    nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    chmod -R a+rX "$work/www"
    cat >"$work/nginx.conf" <<CONF
worker_processes $1;
worker_rlimit_nofile $(($2 + 64));
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections $2; }
http {
    access_log off;
    client_body_temp_path $work/tmp-body;
    proxy_temp_path $work/tmp-proxy;
    fastcgi_temp_path $work/tmp-fastcgi;
    uwsgi_temp_path $work/tmp-uwsgi;
    scgi_temp_path $work/tmp-scgi;
    server {
        listen 127.0.0.1:$nginx_port backlog=4096;
        root $work/www;
        default_type text/xml;
        keepalive_requests 1000000;
    }
}
CONF
    "$(command -v nginx || echo /usr/sbin/nginx)" -c "$work/nginx.conf" -p "$work"
    sleep 0.3
}

# Resident memory of a process and its children, in KiB.
resident_kib() {
    local total=0 pid
    for pid in "$@" $(pgrep -P "$1" 2>/dev/null); do
        total=$((total + $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)))
    done
    echo "$total"
}
