#!/usr/bin/env bash
# with-private-display.sh <program> <args...>: runs the program on an X server of its own.
#
# `xvfb-run -a` picks its display by looking for a free lock file and then starting the server;
# two of them started at the same moment (ctest starts many GUI tests at once) can both run their
# program on one display, where one program's window takes the other's focus and its popups
# close. Here the server itself picks a free display (-displayfd) and reports it once it listens,
# and only a client with this run's cookie may connect.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/private-display.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

auth="$work/auth"
cookie=$(mcookie)
# The server takes every cookie in its file, whatever display it names; clients look theirs up
# by display number, added once the server has picked it.
XAUTHORITY="$auth" xauth -q add ":0" . "$cookie" 2>/dev/null
mkfifo "$work/number"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$auth" 3>"$work/number" >"$work/server.log" 2>&1 &
server=$!
number=
# The server writes its display number once it accepts connections, or exits.
if ! read -r -t 60 number < "$work/number" || [ -z "$number" ]; then
  echo "with-private-display: the X server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
XAUTHORITY="$auth" xauth -q add ":$number" . "$cookie"

set +e
DISPLAY=":$number" XAUTHORITY="$auth" "$@"
status=$?
set -e
exit "$status"
