#!/usr/bin/env bash
# Starts the simulator on the demo machine, and the demo controller beside
# it.  INT, TERM and HUP stop both (the simulator stores its settings first);
# the store goes away with the last of them.
#
#   scripts/run.sh [BUILD_DIR] [PANELSIM_ARGUMENT...]
set -u
build=${1:-build}
shift || true
source_dir=$(cd "$(dirname "$0")/.." && pwd)

args=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running the simulator headless (Qt offscreen platform); Ctrl+C ends it."
  args+=(--headless)
fi

# The demo machine, fresh at every start: the simulator writes its windows
# back into the configuration it runs on.
if [ $# -eq 0 ]; then
  home=${PANELSIM_HOME:-${XDG_CONFIG_HOME:-$HOME/.config}/panelsim}
  mkdir -p "$home"
  cp "$source_dir/examples/democtl/democtl.cfg" "$home/democtl.cfg"
  # On a first start the main window opens large enough for the whole
  # machine; later starts keep where the user put it.
  if ! grep -qi '^\[MainForm\]' "$home/panelsim.ini" 2>/dev/null; then
    printf '[MainForm]\nForm=0,1,-1,-1,-1,-1,20,20,1300,860\n' >> "$home/panelsim.ini"
  fi
  set -- "$home/democtl.cfg"
fi

pids=()
stop() {
  trap - INT TERM HUP
  [ ${#pids[@]} -gt 0 ] && kill -TERM "${pids[@]}" 2>/dev/null
  wait
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap 'stop; exit 129' HUP

"$build/panelsim/panelsim" "${args[@]}" "$@" &
simulator=$!
pids+=("$simulator")
if [ -x "$build/examples/democtl" ]; then
  "$build/examples/democtl" &
  pids+=($!)
  echo "Demo controller started (pid $!); democtl --help lists its keys."
fi
wait "$simulator"
rc=$?
stop
exit $rc
