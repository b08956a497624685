#!/usr/bin/env bash
# Runs every benchmark program; each one takes a store and settings folder of
# its own, so a simulator that is running is not disturbed.
set -u
build=${1:-build}
rc=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || rc=1
done
exit $rc
