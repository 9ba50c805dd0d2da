#!/usr/bin/env bash
# Rebuilds the lot canvas bundle into OUT and compares it byte for byte with the committed copy in
# ui/vendor/flow-canvas/.  canvas/check-rebuild.sh OUT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
"$here/../scripts/npm-ci" "$here"
rm -rf "$out"
mkdir -p "$out"
node "$here/build.mjs" --out "$out"
passed=0 failed=0
for file in flow-canvas.js flow-canvas.css; do
  if cmp -s "$out/$file" "$here/../ui/vendor/flow-canvas/$file"; then
    echo "ok: $file is what the sources build"
    passed=$((passed + 1))
  else
    echo "not ok: $file differs from what the sources build (run: node canvas/build.mjs)"
    failed=$((failed + 1))
  fi
done
extra=$(ls "$out" | grep -vxE 'flow-canvas\.(js|css)' || true)
if [ -n "$extra" ]; then
  echo "not ok: the build also wrote $extra"
  failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
