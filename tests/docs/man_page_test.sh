#!/bin/sh
# A manual page renders with man -l, without a warning from the formatter, and opens with NAME.
page=$1
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || { echo "man failed on $page"; exit 1; }
if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    exit 1
fi
MANWIDTH=80 man -l "$page" | grep -q '^NAME' || { echo "$page has no NAME section"; exit 1; }
