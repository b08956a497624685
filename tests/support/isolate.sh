#!/bin/sh
# Runs one test program with a store and settings folder of its own, then
# checks that the store went away with its last program: a segment left
# behind is a failure.  Whatever the test's own child programs left under
# this store's name (a child killed on purpose) is cleared.
tag="t$$"
home=$(mktemp -d "${TMPDIR:-/tmp}/panelsim-test-$tag.XXXXXX") || exit 1
store="sigpost-test-$tag"
# A private runtime folder too (the store's files live there, and Qt wants
# one), apart from the settings folder, which a test may remove.
run=$(mktemp -d "${TMPDIR:-/tmp}/panelsim-run-$tag.XXXXXX") || exit 1
export SIGPOST_STORE="$store" PANELSIM_HOME="$home" XDG_RUNTIME_DIR="$run" \
  PANELSIM_TEST_ISOLATED=1 QT_QPA_PLATFORM=offscreen
"$@"
rc=$?
rm -rf "$home" "$run"
# A store's segment is /dev/shm/<store>.<16 hex digits>.
if ls /dev/shm 2>/dev/null | grep -Eq "^$store\.[0-9a-f]{16}\$"; then
  echo "isolate: the store $store was left behind after the test" >&2
  [ "$rc" -eq 0 ] && rc=1
fi
rm -f "/dev/shm/$store" "/dev/shm/$store".* "/dev/shm/$store"-*
exit $rc
