#!/bin/sh
# Times whole processes beside lscpu in one run, each paired with an lscpu run right after it (A B
# A B ...), and reports medians and the median of the pairs' ratios:
#   kvo detect                     the detection plug-in's records, straight
#   kvo script, system request     ["get","System","json_ob"], control installed, service on loopback
#   kvo script, test request       the starter test "3d-game"
#   bench/control/whole_process.sh [BUILD_DIR] [PAIRS]
# It starts kvo-service on 127.0.0.1 with a fresh data folder and a fresh prefix, registers the
# control, lets a first request install both plug-ins, and stops the service at the end.
set -eu

build=${1:-build}
pairs=${2:-40}
bin="$build/bin"
for program in kvo kvo-service; do
    [ -x "$bin/$program" ] || { echo "no $bin/$program: build first" >&2; exit 1; }
done
command -v lscpu >/dev/null 2>&1 || { echo "lscpu (util-linux) is needed" >&2; exit 1; }

work=$(mktemp -d)
service_pid=
cleanup() {
    if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
export KVO_PREFIX="$work/prefix"

"$bin/kvo-service" --listen 127.0.0.1:0 --data "$work/service" >"$work/service.out" \
    2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do
    grep -q listening "$work/service.out" 2>/dev/null && break
    sleep 0.05
done
host=$(sed -n 's/^kvo-service listening on //p' "$work/service.out")
[ -n "$host" ] || { echo "kvo-service did not start" >&2; exit 1; }
"$bin/kvo" regsvr /s "$build/lib/Mardle_kvox.so"
"$bin/kvo" reg add 'HKLM\software\Kelvora' /v SetupKey \
    /d "$("$bin/kvo-service" key --data "$work/service")" /f >/dev/null
"$bin/kvo" reg add 'HKLM\software\Kelvora' /v ConfigHost /d "$host" /f >/dev/null
echo '["get","System","json_ob"]' >"$work/system.jsonl"
echo '["get","Test","<?xml version=\"1.0\" encoding=\"utf-8\"?><tests><test id=\"3d-game\"></test></tests>"]' \
    >"$work/test.jsonl"
# The first request installs the plug-ins; the timed ones find them installed.
"$bin/kvo" script "$work/system.jsonl" >/dev/null

python3 - "$pairs" "$bin/kvo" "$work" <<'PY'
import os, statistics, sys, time

pairs, kvo, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
null = os.open(os.devnull, os.O_RDWR)
actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
           (os.POSIX_SPAWN_DUP2, null, 2)]

def wall(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed ({status})")
    return elapsed

lscpu = ["/usr/bin/lscpu"]
commands = [
    ("kvo detect", [kvo, "detect"]),
    ("system request", [kvo, "script", f"{work}/system.jsonl"]),
    ("test request", [kvo, "script", f"{work}/test.jsonl"]),
]
print(f"{'command':<16}{'median ms':>11}{'lscpu ms':>10}{'ratio':>8}   ({pairs} pairs)")
for name, argv in commands:
    for _ in range(3):
        wall(argv), wall(lscpu)
    own, peer = [], []
    for _ in range(pairs):
        own.append(wall(argv))
        peer.append(wall(lscpu))
    ratio = statistics.median(a / b for a, b in zip(own, peer))
    print(f"{name:<16}{statistics.median(own) * 1e3:>11.2f}{statistics.median(peer) * 1e3:>10.2f}"
          f"{ratio:>8.2f}")
PY
