#!/usr/bin/env bash
# Runs the browser tests: installs playwright-core from the lockfile, then node's test runner.
#   tests/e2e/run.sh CONSOLE HARDWARE_TEST OUT [TEST_SERVER]
# CONSOLE is dravenley-console, HARDWARE_TEST dravenley-hardware-test, TEST_SERVER
# dravenley-test-server; screenshots go to OUT.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/npm-ci" "$here"
mkdir -p "$3"
CONSOLE_PROGRAM="$(realpath "$1")" HARDWARE_TEST_PROGRAM="$(realpath "$2")" E2E_OUT="$(realpath "$3")"
TEST_SERVER_PROGRAM="${4:+$(realpath "$4")}"
export CONSOLE_PROGRAM HARDWARE_TEST_PROGRAM E2E_OUT TEST_SERVER_PROGRAM
cd "$here"
exec node --test --test-concurrency=1 --test-reporter=spec ./*.test.mjs
