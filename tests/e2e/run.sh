#!/usr/bin/env bash
# Runs the browser tests: installs playwright-core from the lockfile, then node's test runner.
#   tests/e2e/run.sh PROGRAM OUT      PROGRAM is dravenley-console; screenshots go to OUT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/npm-ci" "$here"
export CONSOLE_PROGRAM="$1" E2E_OUT="$2"
mkdir -p "$E2E_OUT"
cd "$here"
exec node --test --test-concurrency=1 --test-reporter=spec ./*.test.mjs
