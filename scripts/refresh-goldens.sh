#!/usr/bin/env bash
# Rewrites the golden lists in tests/goldens/ (file, size, checksum of every
# recorded output) from what the programs write now, then shows what changed:
#   scripts/refresh-goldens.sh [BUILD_DIR]
# Only for a change that is meant to change output bytes; see the README.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/build.sh" "$build"
# One test at a time: the tests of one list update it in turn.
QRJ_REFRESH_GOLDENS=1 ctest --test-dir "$build" -j1 --output-on-failure >/dev/null || true
echo "Golden lists rewritten; run scripts/test.sh to check them. Changes:"
git -C "$root" diff --stat -- tests/goldens
git -C "$root" status --short -- tests/goldens
