#!/usr/bin/env bash
# Starts the simulator, and the demo controller beside it when it is built.
set -u
build=${1:-build}
args=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running the simulator headless (Qt offscreen platform); Ctrl+C ends it."
  args+=(-platform offscreen)
fi
demo_pid=""
if [ -x "$build/examples/democtl" ]; then
  "$build/examples/democtl" &
  demo_pid=$!
  echo "Demo controller started (pid $demo_pid)."
fi
shift || true
"$build/panelsim/panelsim" "${args[@]}" "$@"
rc=$?
[ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
exit $rc
