#!/usr/bin/env bash
# Runs the browser tests: installs playwright-core from the lockfile, then node's test runner
# (through run-files.mjs).
#   tests/e2e/run.sh CONSOLE HARDWARE_TEST OUT [TEST_SERVER]
# CONSOLE is dravenley-console, HARDWARE_TEST dravenley-hardware-test, TEST_SERVER
# dravenley-test-server; screenshots go to OUT.
#
# The test files run side by side, as many at once as E2E_CONCURRENCY says (by default one more
# than the cores this process may use, at most 4: the extra file keeps the cores busy while another
# starts or ends its console and browser): each file starts its own console (a
# data folder of its own, a free loopback port), its own browser profile and its own test server,
# and names its screenshots after itself, so no two files share anything but the machine.
# run-files.mjs starts the files that take longest first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/npm-ci" "$here"
mkdir -p "$3"
CONSOLE_PROGRAM="$(realpath "$1")" HARDWARE_TEST_PROGRAM="$(realpath "$2")" E2E_OUT="$(realpath "$3")"
TEST_SERVER_PROGRAM="${4:+$(realpath "$4")}"
export CONSOLE_PROGRAM HARDWARE_TEST_PROGRAM E2E_OUT TEST_SERVER_PROGRAM
concurrency="${E2E_CONCURRENCY:-$(($(nproc) + 1))}"
[ "$concurrency" -gt 4 ] && [ -z "${E2E_CONCURRENCY:-}" ] && concurrency=4
exec node "$here/run-files.mjs" "$concurrency"
