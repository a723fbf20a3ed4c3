#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests:
#   scripts/test.sh [BUILD_DIR] [extra cmake options...]
# Prints one line per finished test (status, seconds, name; names are not padded), the
# output of every test that fails, and ctest's summary with the failed or skipped tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$build" "$@"

# ctest's result lines, "  5/283 Test #245: Name .....***Failed    1.16 sec", become
# "[  5/283] Failed     1.16 s  Name"; its "Start" lines are dropped, all else is kept
# (the output of failed tests, the summary).
result='^ *([0-9]+)/([0-9]+) +Test +#[0-9]+: (.*[^ .]) [ .]*(\*\*\*)?([A-Za-z][^.]*[^ ]) +([0-9.]+) sec$'
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" 2>&1 |
  while IFS= read -r line; do
    if [[ $line =~ $result ]]; then
      # Value-parameterized tests carry their parameter's bytes in the name; the row name
      # before them says which case it is.
      name=${BASH_REMATCH[3]%%  # GetParam() = *}
      name=${name%%/[0-9]*-byte object <*}
      printf '[%*s/%s] %-8s %6s s  %s\n' "${#BASH_REMATCH[2]}" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" \
        "${BASH_REMATCH[5]}" "${BASH_REMATCH[6]}" "$name"
    elif [[ $line =~ ^\ *Start\ +[0-9]+: ]]; then
      continue
    else
      printf '%s\n' "$line"
    fi
  done
