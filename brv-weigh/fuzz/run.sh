#!/usr/bin/env bash
# Builds one libFuzzer target of the weighing library with clang (ASan + UBSan) in its own build
# folder and runs it for a bounded time on its seed corpus:
#   profile  Profile::from_json, on the built-in profiles and the documents in brv-weigh/fuzz/seeds/
#   decode   Pipeline::decode, on the frames in brv-weigh/fuzz/frames/ (first byte: which pipeline)
#   json     the console's strict JSON reader against a second reader, and its writers (fuzz/)
#   station  the console's station settings reader and its pretty form (fuzz/)
#
#   brv-weigh/fuzz/run.sh [target] [seconds]   (default profile, 60; extra libFuzzer flags in FUZZ_FLAGS)
#   brv-weigh/fuzz/run.sh [seconds]            (the profile target)
#
# Needs clang-16 and libclang-rt-16-dev, installed here when missing (the ordinary build does not
# need them). Findings (crash-*, leak-*, timeout-*) land in build-fuzz/findings/{target}/.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
target="profile"
if [ $# -gt 0 ] && ! [[ "$1" =~ ^[0-9]+$ ]]; then
  target="$1"
  shift
fi
# The weighing library's targets live in brv-weigh/fuzz/, the console's own in fuzz/.
if [ -f "$root/brv-weigh/fuzz/${target}_fuzz.cpp" ]; then
  cmake_target="brv_weigh_${target}_fuzz"
  program_dir="brv-weigh"
elif [ -f "$root/fuzz/${target}_fuzz.cpp" ]; then
  cmake_target="console_${target}_fuzz"
  program_dir="fuzz"
else
  echo "unknown fuzz target \`$target\` (have: $(cd "$root" && ls brv-weigh/fuzz/*_fuzz.cpp fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/_fuzz.cpp//' | xargs))" >&2
  exit 2
fi
seconds="${1:-60}"

"$root/scripts/setup"
if ! command -v clang++-16 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q 'ok installed'; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi
build="${BRV_WEIGH_FUZZ_BUILD:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++-16}"
cc="${CC_FUZZ:-clang-16}"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DBRV_WEIGH_FUZZ=ON -DCONSOLE_BENCH=OFF >/dev/null
cmake --build "$build" -j3 --target "$cmake_target"

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
dict="$build/$target.dict"
case "$target" in
  profile)
    cp "$root"/profiles/*.json "$root"/brv-weigh/fuzz/seeds/*.json "$corpus/"
    # A small dictionary of the document's keys and names speeds up finding deep paths.
    grep -ohE '"[a-z_0-9]+"' "$root"/profiles/*.json "$root"/brv-weigh/src/protocol/*.h "$root"/brv-weigh/src/protocol/*.cpp \
      | sort -u > "$dict"
    max_len=65536
    ;;
  json)
    cp "$root"/profiles/*.json "$root"/brv-weigh/fuzz/seeds/*.json "$root"/tests/core/testdata/*.json "$corpus/"
    printf '%s\n' '"{"' '"}"' '"["' '"]"' '":"' '","' '"\\u00e9"' '"\\ud83d\\ude00"' '"true"' '"false"' '"null"' \
      '"1e16"' '"-0.0"' '"1.5e-7"' '"18446744073709551616"' > "$dict"
    max_len=4096
    ;;
  station)
    cp "$root"/tests/core/testdata/station_*.json "$corpus/"
    grep -ohE '"[a-z_]+"' "$root"/tests/core/testdata/station_*.json | sort -u > "$dict"
    max_len=4096
    ;;
  *)
    cp "$root"/brv-weigh/fuzz/frames/* "$corpus/"
    # The texts the seed decoders look for: status and overload texts, units, markers.
    printf '%s\n' '"^^^^^^"' '"UUUUUU"' '" error "' '"kg"' '"KG"' '"lb"' '"GS"' '"NT"' '"OL"' '"\x02"' '"\x03"' \
      '"\xAA\x55"' '"\x0D\x0A"' '"+"' '"-"' '"."' '","' > "$dict"
    max_len=512
    ;;
esac

cd "$findings"
# shellcheck disable=SC2086
"$build/$program_dir/$cmake_target" "$corpus" -dict="$dict" -max_total_time="$seconds" \
  -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${FUZZ_FLAGS:-}
