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
echo "Building everything in $build/"
cmake --build "$build"
echo "Running every test in $build/"
# Two tests per core: many C++ tests spend most of their time waiting (on a time-out, a socket, a
# child program), so one per core leaves the cores idle. The browser tests count as four (their
# CMakeLists), so on two cores they still run alone.
ctest --test-dir "$build" --output-on-failure -j "$(($(nproc) * 2))"

# A short run of every fuzz target, when scripts/setup has made clang and its fuzzer runtime
# available (brv-weigh/fuzz/run.sh runs them for minutes).
if [ "$asan" -eq 0 ] && command -v clang++-16 >/dev/null &&
  dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q 'ok installed'; then
  echo "Running each fuzz target for 5 seconds (build-fuzz/)"
  for target in profile decode json station; do
    brv-weigh/fuzz/run.sh "$target" 5
  done
fi
