# Sourced by the service benchmarks: starts kvo-service instances, nginx and PostgreSQL on
# loopback in a temporary folder ($work) and stops them all on exit. Needs $build (the build
# folder).
#   start_named_service NAME [kvo-service options...]   data in $work/NAME; sets port_NAME; runs
#                                                       $service_program when set
#   start_service [kvo-service options...]              sets service_port, service, service_pid
#   start_nginx WORKERS CONNECTIONS [HTTP [SERVER]]     serves $work/www; sets nginx_port; HTTP and
#                                                       SERVER are more lines for those blocks
#   start_postgres MAX_CONNECTIONS SHARED_BUFFERS       a fresh cluster; sets database
#   write_soap_bodies                                   $work/{score,report}-body.xml and the wrk
#                                                       scripts $work/{score,report}.lua
work=$(mktemp -d)
chmod 755 "$work"
mkdir -p "$work/www"
pids=()
pg_bin=
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [ -f "$work/nginx.pid" ]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
    if [ -d "$work/pg/data" ]; then
        as_server "$pg_bin/pg_ctl" -D "$work/pg/data" -m fast stop >/dev/null 2>&1 || true
    fi
    wait 2>/dev/null || true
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

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Servers that refuse to run as root run as nobody when this runs as root.
as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
    else
        "$@"
    fi
}

start_named_service() {
    local name=$1
    shift
    "${service_program:-$build/bin/kvo-service}" --listen 127.0.0.1:0 --data "$work/$name" "$@" \
        >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 200); do
        grep -q listening "$work/$name.out" 2>/dev/null && break
        sleep 0.05
    done
    grep -q listening "$work/$name.out" ||
        { echo "kvo-service $name did not start:" >&2; cat "$work/$name.err" >&2; exit 1; }
    declare -g "port_$name=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/$name.out")"
}

start_service() {
    start_named_service data --request-log "$work/requests.log" "$@"
    service_pid=${pids[-1]}
    service_port=$port_data
    service="http://127.0.0.1:$service_port"
}

start_nginx() {  # workers, connections per worker, more http lines, more server lines
    nginx_port=$(free_port)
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
${3:-}
    server {
        listen 127.0.0.1:$nginx_port backlog=4096;
        root $work/www;
        default_type text/xml;
        keepalive_requests 1000000;
${4:-}
    }
}
CONF
    "$(command -v nginx || echo /usr/sbin/nginx)" -c "$work/nginx.conf" -p "$work"
    sleep 0.3
}

# PostgreSQL from Debian's postgresql package, durable as a deployment runs it (fsync on),
# reached over a socket in $work/pg.
start_postgres() {  # max connections, shared buffers
    pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
    mkdir "$work/pg"
    if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$work/pg"; fi
    as_server "$pg_bin/initdb" -D "$work/pg/data" -U kvo --auth=trust -E UTF8 --locale=C >/dev/null
    as_server "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -o \
        "-c listen_addresses='' -c unix_socket_directories='$work/pg' -c max_connections=$1 -c shared_buffers=$2" \
        start >/dev/null
    database="postgresql://kvo@/postgres?host=$work/pg&port=5432"
}

# The SOAP requests the benchmarks post: a ScoreSysInfo of three groups and a durable
# LoadXmlDoc of a session report, each with the wrk script that posts it.
write_soap_bodies() {
    local envelope_start="<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xsd='http://www.w3.org/2001/XMLSchema' xmlns:soap12='http://www.w3.org/2003/05/soap-envelope'><soap12:Body>"
    local envelope_end="</soap12:Body></soap12:Envelope>"
    local score_request="&lt;system&gt;&lt;group id=&quot;71105&quot; index=&quot;0&quot;&gt;&lt;vendor_id&gt;10de&lt;/vendor_id&gt;&lt;device_id&gt;1b80&lt;/device_id&gt;&lt;value&gt;10de 1b80 1043 8591 GP104 [GeForce GTX 1080]&lt;/value&gt;&lt;/group&gt;&lt;group id=&quot;71061&quot; index=&quot;0&quot;&gt;&lt;vendor_id&gt;0&lt;/vendor_id&gt;&lt;device_id&gt;0&lt;/device_id&gt;&lt;value&gt;Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz (GenuineIntel family 6 model 158 stepping 10)&lt;/value&gt;&lt;/group&gt;&lt;group id=&quot;71060&quot; index=&quot;0&quot;&gt;&lt;vendor_id&gt;0&lt;/vendor_id&gt;&lt;device_id&gt;0&lt;/device_id&gt;&lt;value&gt;Debian GNU/Linux 12 (bookworm)&lt;/value&gt;&lt;/group&gt;&lt;/system&gt;"
    printf '%s' "${envelope_start}<ScoreSysInfo xmlns=\"http://Kelvora/\"><data>${score_request}</data></ScoreSysInfo>${envelope_end}" \
        >"$work/score-body.xml"
    printf '%s' "${envelope_start}<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>s</type><data><![CDATA[<?xml version=\"1.0\" encoding=\"utf-8\"?><session><session_id>0123456789abcdef0123456789abcdef</session_id><computer_id>6f9619ff8b86d011b42d00c04fc964ff</computer_id><application>tolm_ob</application></session>]]></data></LoadXmlDoc>${envelope_end}" \
        >"$work/report-body.xml"
    for name in score report; do
        cat >"$work/$name.lua" <<LUA
local f = io.open("$work/$name-body.xml", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/soap+xml; charset=utf-8"
LUA
    done
}

# Resident memory of a process and its children, in KiB.
resident_kib() {
    local total=0 pid
    for pid in "$@" $(pgrep -P "$1" 2>/dev/null); do
        total=$((total + $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)))
    done
    echo "$total"
}

# A value of /proc/PID/status in KiB: kib PID VmRSS.
kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# A requirements document of ITEMS items cycling over memory, cores and speed, with LEVELS levels
# each that most machines fail from rec on.
requirements_document() {  # items levels
    python3 - "$1" "$2" <<'PY'
import sys
items, levels = int(sys.argv[1]), int(sys.argv[2])
values = [("71063", "ram.size", ["2048", "16384", "65536"]),
          ("71254", "cpu.count", ["2", "8", "64"]),
          ("71062", "cpu.speed", ["1000", "4000", "6000"])]
out = ['<requirements><test id="big" description="A large document">']
for i in range(items):
    vid, name, bounds = values[i % 3]
    out.append(f'<item id="{vid}" name="{name}">' +
               "".join(f'<{level} value="{bound}"/>'
                       for level, bound in zip(("min", "rec", "opt")[:levels], bounds)) +
               "</item>")
out.append("</test></requirements>")
print("".join(out))
PY
}

# One evaluate through a running service: its status, time, the growth of the service's peak RSS
# over its RSS before, and whether the service lived (else the last line of ERROR_FILE).
evaluate_memory() {  # label url token body-file pid error-file
    local label=$1 url=$2 token=$3 body=$4 pid=$5 errors=$6 before answer
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "  $label: the service is dead"
        return
    fi
    echo 5 >"/proc/$pid/clear_refs"  # the peak RSS counts from here
    before=$(kib "$pid" VmRSS)
    answer=$(curl -s -o "$work/answer" -w '%{http_code} %{time_total}' -X POST \
        -H "Authorization: Bearer $token" --data-binary @"$body" "$url" || true)
    if kill -0 "$pid" 2>/dev/null; then
        echo "  $label: HTTP ${answer% *} in ${answer#* } s, RSS growth $((($(kib "$pid" VmHWM) - before) / 1024)) MB, alive; $(head -c 100 "$work/answer")"
    else
        echo "  $label: no answer after ${answer#* } s, the service died: $(tail -1 "$errors")"
    fi
}
