#!/usr/bin/env bash
# Sets up what is missing, builds, and starts the console.
#
# Without arguments the console keeps its data in build/run-data, which starts out with a simulated
# weighbridge, a simulated weigh scale and the simulated ticket printer (the printer simulator
# window), and the test server runs beside it on loopback with the
# demo organization of tests/server/demo-organization.json; the console is paired with it, so the
# people the README names can sign in. The test server keeps what it is sent in
# build/run-data/test-server-state.json and starts from it the next time (from the seed when the
# file is not there). The test server stops when the console does; SIGINT (Ctrl+C) or SIGTERM sent
# to this script stops both cleanly.
# With arguments the console starts alone and gets the arguments as they are.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
scripts/configure --quiet build
if [ "$#" -gt 0 ]; then
  echo "Building the console in build/"
  cmake --build build --target dravenley-console
  exec build/src/dravenley-console "$@"
fi

echo "Building the console and the test server in build/"
cmake --build build --target dravenley-console dravenley-test-server
data=build/run-data
mkdir -p "$data"
[ -e "$data/station.json" ] || cp scripts/simulator-station.json "$data/station.json"

coproc server {
  exec build/tests/server/dravenley-test-server --seed tests/server/demo-organization.json \
    --state "$data/test-server-state.json"
}
server_pid=$server_PID
console_pid=
# SIGINT (Ctrl+C) or SIGTERM to this script stops the console and then the test server, each with
# SIGTERM so that it stops cleanly, and waits for both; so does the console ending by itself.
stop() {
  trap - INT TERM EXIT
  if [ -n "$console_pid" ]; then
    kill -TERM "$console_pid" 2>/dev/null || true
    wait "$console_pid" 2>/dev/null || true
  fi
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap stop EXIT
read -r line <&"${server[0]}"
echo "$line"
# Paired with the demo organization: the console moves the auth code from the file into its key store.
settings=$(mktemp "$data/station.json.XXXXXX")
jq --arg url "${line#test-server: }" '.server = $url | .auth_code = "DEMO-GATE-CONSOLE"' "$data/station.json" >"$settings"
mv "$settings" "$data/station.json"
build/src/dravenley-console --data-dir "$data" --serve 127.0.0.1:0 &
console_pid=$!
status=0
wait "$console_pid" || status=$?
console_pid=
exit "$status"
