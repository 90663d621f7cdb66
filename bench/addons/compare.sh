#!/bin/sh
# Times "kvo detect" as a whole process beside common system tools in the same run, and reports
# medians, ratios and how many vocabulary values this machine reported.
#   bench/addons/compare.sh [BUILD_DIR] [RUNS]
# Installs the tools it compares with (util-linux, pciutils, lshw, inxi, hyperfine) when missing.
set -eu

build=${1:-build}
runs=${2:-30}
kvo="$build/bin/kvo"
[ -x "$kvo" ] || { echo "no $kvo: build the kvo and kvo_detection targets first" >&2; exit 1; }
[ -f "$build/lib/libkvo_detection.so" ] || { echo "no $build/lib/libkvo_detection.so" >&2; exit 1; }

missing=""
for pair in lscpu:util-linux lspci:pciutils lshw:lshw inxi:inxi hyperfine:hyperfine; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing="$missing ${pair#*:}"
done
if [ -n "$missing" ]; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
    $sudo_cmd apt-get update -q
    $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine --runs "$runs" --warmup 3 --shell=none --style basic --export-json "$json" \
    -n "kvo detect" "$kvo detect" \
    -n "lscpu" "lscpu" \
    -n "lspci -vmm" "lspci -vmm" \
    -n "lshw -short" "lshw -short" \
    -n "inxi --tty -F" "inxi --tty -F" >/dev/null

python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = next(r["median"] for r in results if r["command"] == "kvo detect")
print(f"{'command':<16}{'median ms':>12}{'ratio to kvo detect':>22}")
for r in results:
    print(f"{r['command']:<16}{r['median'] * 1000:>12.2f}{r['median'] / base:>22.1f}")
PY

values=$("$kvo" detect | cut -f1 | sort -u | wc -l)
records=$("$kvo" detect | wc -l)
echo "vocabulary values reported on this machine: $values ($records records)"
