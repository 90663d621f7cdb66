#!/bin/bash
# Runs the README's "Trying it by hand" block as written, in bash with -e and pipefail, from a
# folder whose build/ is this build tree: a temporary prefix and data folder. Only the block's
# first line, which names the port and the data folder, is given other values: port 0, so the
# service takes a free port from the system and the block reads which from its listening line.
set -u
readme=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

block=$(sed -n '/^## Trying it by hand/,/^## /p' "$readme" | sed -n '/^```sh$/,/^```$/p' | sed '1d;$d')
if [[ $(head -n 1 <<<"$block") != port=* ]]; then
    echo "the README's hand-run block no longer opens with its port=... data=... line"
    exit 1
fi
script="port=0 data=$work/data"$'\n'"$(tail -n +2 <<<"$block")"

mkdir "$work/top" "$work/home"
ln -s "$build" "$work/top/build"
cd "$work/top"
# In a process group of its own, so a block that stops half-way leaves no service behind.
set -m
env -u XDG_DATA_HOME HOME="$work/home" KVO_PREFIX="$work/prefix" \
    bash -e -o pipefail -c "$script" >"$work/out" 2>"$work/err" &
group=$!
trap 'kill -- -$group 2>/dev/null; rm -rf "$work"' EXIT
wait $group
status=$?
failed=0
expect() {
    if ! grep -q -- "$1" "$work/out"; then
        echo "the block's output lacks: $1"
        failed=1
    fi
}
if ((status != 0)); then
    echo "the block ended with status $status"
    failed=1
fi
expect '^usage: kvo '                      # kvo --help
expect '^kvo-service listening on 127.0.0.1:[1-9]'  # the port the system gave
expect '^This machine ('                   # the system request shown
expect '^3d-game	'                          # kvo-service tests
expect '^3d-game: '                        # the test's verdict line
expect '"test_id": "3d-game"'              # the stored test report, read by jq
expect '"min": {'                          # with its summary
if grep -q 'no requirements for test' "$work/out"; then
    echo "the test request reached the service without its test id"
    failed=1
fi
expect '^71060	os	name	0	'              # kvo detect
expect '^1$'                               # one machine in the fleet view
if ((failed)); then
    echo "--- standard output"; cat "$work/out"
    echo "--- standard error"; cat "$work/err"
fi
exit $failed
