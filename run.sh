#!/usr/bin/env bash
# Sets up what is missing, builds, and starts the console with the built-in scale simulator.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target dravenley-console
exec build/src/dravenley-console "$@"
