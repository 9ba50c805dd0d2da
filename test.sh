#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test.  ./test.sh --asan builds with ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'USAGE'
Usage: ./test.sh [--asan]
Installs what is missing (scripts/setup), builds, and runs every test.
  (no option)  builds in build/, runs every test, then each fuzz target for 5 seconds when clang 16
               and its fuzzer runtime are installed
  --asan       builds in build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer and runs
               every test
  -h, --help   shows this and does nothing else
USAGE
}

asan=0
case "$#:${1:-}" in
  0:) ;;
  1:--asan) asan=1 ;;
  1:--help | 1:-h)
    usage
    exit 0
    ;;
  *)
    echo "./test.sh: unknown option: $*" >&2
    usage >&2
    exit 2
    ;;
esac

scripts/setup

# The compiler cache hits from any folder: paths under the checkout are hashed relative to it and
# the working folder is left out of the hash, so a fresh clone elsewhere (CI) reuses the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

build=build
flags=()
if [ "$asan" -eq 1 ]; then
  build=build-asan
  flags=(-DCONSOLE_SANITIZE=ON -DCONSOLE_BENCH=OFF)
  # Debian's libre2 (not built with the sanitizer) frees with free() what its inlined code got from
  # operator new, which ASan reports as a mismatch inside the library; every other check stays on.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:alloc_dealloc_mismatch=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

scripts/configure "$build" "${flags[@]}"

# The browser tests (tests/e2e) take longest and drive only the console, its hardware-test build and
# the test server. They start as soon as those three are built and run while the rest builds and
# the C++ tests run, so each fills the moments the others leave the cores idle. Their report is
# kept in a file and printed once the C++ tests have ended. They run in a session of their own, so
# a build or a run that stops early ends them too.
echo "Building the programs the browser tests drive, in $build/"
cmake --build "$build" --target dravenley-console dravenley-hardware-test dravenley-test-server
e2e_log="$build/e2e-pages.log"
echo "Starting the browser tests; their report follows the C++ tests' (and is kept in $e2e_log)"
setsid timeout 2400 tests/e2e/run.sh "$build/src/dravenley-console" "$build/src/dravenley-hardware-test" \
  "$build/e2e" "$build/tests/server/dravenley-test-server" >"$e2e_log" 2>&1 &
e2e=$!
trap 'kill -TERM -- "-$e2e" 2>/dev/null || true' EXIT

echo "Building everything in $build/"
cmake --build "$build"
echo "Running every test in $build/ but the browser tests"
failed=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E '^e2e_pages$' || failed=1
echo "Waiting for the browser tests to end"
e2e_status=0
wait "$e2e" || e2e_status=$?
trap - EXIT
cat "$e2e_log"
case "$e2e_status" in
  0) echo "The browser tests passed" ;;
  124) echo "The browser tests were stopped: they had not ended in 40 minutes" ;;
  *) echo "The browser tests failed (exit status $e2e_status)" ;;
esac
[ "$failed" -eq 0 ] && [ "$e2e_status" -eq 0 ] || exit 1

# A short run of every fuzz target, when scripts/setup has made clang and its fuzzer runtime
# available (brv-weigh/fuzz/run.sh runs them for minutes).
if [ "$asan" -eq 0 ] && command -v clang++-16 >/dev/null &&
  dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q 'ok installed'; then
  echo "Running each fuzz target for 5 seconds (build-fuzz/)"
  for target in profile decode json station; do
    brv-weigh/fuzz/run.sh "$target" 5
  done
fi
