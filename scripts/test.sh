#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests:
#   scripts/test.sh [BUILD_DIR] [extra cmake options...]
# Prints one line per finished test (status, seconds, name; names are not padded), the
# output of every test that fails, and ctest's summary with the failed or skipped tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'TEXT'
Usage: scripts/test.sh [BUILD_DIR] [CMAKE_OPTION...]
Installs the missing Debian packages (scripts/deps.sh), configures and builds the project
in BUILD_DIR (scripts/build.sh; default build/ in the project root; the CMake options go
to its configure step) and runs all tests there with ctest, one job per core. Prints one
line per finished test, "[ 12/N] Passed     0.05 s  Suite.Name" (N tests in all), the
whole output of every test that fails, and ctest's summary with the failed or skipped
tests. The exit status is ctest's.

  -h, --help   this text
TEXT
}
case ${1:-} in
  -h|--help) usage; exit 0 ;;
  -*) echo "test.sh: the first argument is the build folder, not '$1' (see --help)" >&2; exit 2 ;;
esac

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
