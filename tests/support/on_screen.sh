#!/usr/bin/env bash
# Runs a program on an X screen of its own of the given size, 24 bits deep:
#   on_screen.sh 1920x1080 program [arguments...]
# ./test.sh runs the whole suite so (ctest on a 1280x1024 screen), and a few
# tests run a program on a screen of another size inside that.
#
# The server chooses a free display number itself and tells it through a
# pipe, so any number of these run side by side, also inside one another
# (xvfb-run -a guesses a number from the lock files in /tmp and races any
# other server starting meanwhile). It does not reset when its last client
# leaves: a reset closes every connection still in its handshake, and with
# test programs starting side by side one now and then is; that test failed,
# its display not opening. Only holders of its cookie (the program, through
# XAUTHORITY) may connect. The server goes when the program ends, however it
# ends.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 WIDTHxHEIGHT program [arguments...]" >&2
  exit 2
fi
size=$1
shift
dir=$(mktemp -d)
server=
program=
stop() {
  local pid
  for pid in $program $server; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server takes every cookie its file holds, whatever display the entry
# names; the clients look theirs up by the number, written once it is known.
cookie=$(mcookie)
touch "$dir/auth"
xauth -q -f "$dir/auth" add :0 . "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset -auth "$dir/auth" \
  3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
# The number comes once the server takes connections; a server that dies
# first closes the pipe.
if ! read -r -t 120 number <"$dir/display" || [ -z "$number" ]; then
  echo "the X server for a ${size} screen did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
xauth -q -f "$dir/auth" add ":$number" . "$cookie"
# Waited for in the background, so that a signal to this script ends the
# program and the server at once (a trap waits for a program in the front).
DISPLAY=":$number" XAUTHORITY="$dir/auth" "$@" <&0 &
program=$!
set +e
wait "$program"
rc=$?
set -e
program=
exit "$rc"
