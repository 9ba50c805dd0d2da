#!/usr/bin/env bash
# Builds the libFuzzer target of Profile::from_json with clang (ASan + UBSan) in its own build
# folder and runs it for a bounded time on a seed corpus: the built-in profiles and the documents
# in brv-weigh/fuzz/seeds/ (one per decoder format and section form).
#
#   brv-weigh/fuzz/run.sh [seconds]      (default 60; extra libFuzzer flags in FUZZ_FLAGS)
#
# Needs clang-16 and libclang-rt-16-dev, installed here when missing (the ordinary build does not
# need them). Findings (crash-*, leak-*, timeout-*) land in build-fuzz/findings/.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/scripts/setup"
if ! command -v clang++-16 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q 'ok installed'; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi
seconds="${1:-60}"
build="${BRV_WEIGH_FUZZ_BUILD:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++-16}"
cc="${CC_FUZZ:-clang-16}"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DBRV_WEIGH_FUZZ=ON -DCONSOLE_BENCH=OFF >/dev/null
cmake --build "$build" -j3 --target brv_weigh_profile_fuzz

corpus="$build/corpus"
findings="$build/findings"
mkdir -p "$corpus" "$findings"
cp "$root"/profiles/*.json "$root"/brv-weigh/fuzz/seeds/*.json "$corpus/"

# A small dictionary of the document's keys and names speeds up finding deep paths.
dict="$build/profile.dict"
grep -ohE '"[a-z_0-9]+"' "$root"/profiles/*.json "$root"/brv-weigh/src/protocol/*.h "$root"/brv-weigh/src/protocol/*.cpp \
  | sort -u > "$dict"

cd "$findings"
# shellcheck disable=SC2086
"$build/brv-weigh/brv_weigh_profile_fuzz" "$corpus" -dict="$dict" -max_total_time="$seconds" \
  -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${FUZZ_FLAGS:-}
