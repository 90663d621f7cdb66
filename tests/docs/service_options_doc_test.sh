#!/bin/bash
# kvo-service --help, kvo-service(8) and the default configuration file name the same options:
# every option of the service's option table (the file's NAME = lines), and --config; the
# page's --check, --version and --help are no options of the file.
set -u
service=$1
page=$2
conf=$3

from_file=$( (echo config; sed -n 's/^#\([a-z][a-z-]*\) = .*/\1/p' "$conf") | sort)
from_help=$("$service" --help | sed -n '/^options/,$s/^  --\([a-z][a-z-]*\) .*/\1/p' | sort)
from_page=$(MANWIDTH=200 man -l "$page" | sed -n '/^OPTIONS/,/^COMMANDS/s/^ \{7\}--\([a-z][a-z-]*\).*/\1/p' |
    grep -v -x -e version -e help -e check | sort)

failed=0
if [[ $(wc -l <<<"$from_file") -lt 10 ]]; then
    echo "$conf names too few options:"; echo "$from_file"; failed=1
fi
if [[ $from_help != "$from_file" ]]; then
    echo "kvo-service --help and the option table differ:"; diff <(echo "$from_file") <(echo "$from_help")
    failed=1
fi
if [[ $from_page != "$from_file" ]]; then
    echo "kvo-service(8) and the option table differ:"; diff <(echo "$from_file") <(echo "$from_page")
    failed=1
fi
exit $failed
