#!/usr/bin/env bash
# Sets up what is missing, builds, and starts the console with the built-in scale simulator.
# Without arguments the console keeps its data in build/run-data, which starts out with a
# simulated weighbridge and a simulated weigh scale; arguments are passed to the console as they are.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target dravenley-console
if [ "$#" -eq 0 ]; then
  data=build/run-data
  mkdir -p "$data"
  [ -e "$data/station.json" ] || cp scripts/simulator-station.json "$data/station.json"
  set -- --data-dir "$data" --serve 127.0.0.1:0
fi
exec build/src/dravenley-console "$@"
