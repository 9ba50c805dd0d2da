#!/usr/bin/env bash
# Runs a program on a display of its own: Xvfb picks a free display number itself (-displayfd), so
# runs at the same time never share a server.   with-xvfb.sh PROGRAM [ARGS...]
set -euo pipefail
number_file="$(mktemp)"
trap 'rm -f "$number_file"' EXIT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
server=$!
for _ in $(seq 1 200); do
  [ -s "$number_file" ] && break
  kill -0 "$server" 2>/dev/null || { echo "with-xvfb.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
display="$(head -n1 "$number_file")"
[ -n "$display" ] || { echo "with-xvfb.sh: Xvfb named no display" >&2; kill "$server"; exit 1; }
status=0
DISPLAY=":$display" "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
exit "$status"
