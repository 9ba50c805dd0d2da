#!/usr/bin/env bash
# Makes ui/assets/audio/notification-tone.mp3 (3 s, MPEG layer III, 128 kbit/s, 44.1 kHz) with LAME.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../../ui/assets/audio/notification-tone.mp3"
mkdir -p "$(dirname "$out")"
node "$here/tone.mjs" | lame --quiet --cbr -b 128 -m m --resample 44.1 --noreplaygain - "$out"
