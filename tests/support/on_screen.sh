#!/usr/bin/env bash
# Runs a program on an X screen of its own of the given size:
#   on_screen.sh 1920x1080 program [arguments...]
# The server chooses a free display number itself and tells it through a
# pipe, so any number of these run side by side, also inside xvfb-run.
set -euo pipefail
size=$1
shift
dir=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
if ! read -r -t 30 number <"$dir/display"; then
  echo "the X server for a ${size} screen did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
