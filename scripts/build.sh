#!/usr/bin/env bash
# Configures and builds the project: scripts/build.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'TEXT'
Usage: scripts/build.sh [BUILD_DIR] [CMAKE_OPTION...]
Configures the project with CMake and Ninja in BUILD_DIR (default build/ in the project
root; created when missing) and builds everything there, one job per core: the programs
in BUILD_DIR/bin, the tests in BUILD_DIR/tests, the micro-benchmarks in BUILD_DIR/bench.
The CMake options go to the configure step, for example
  scripts/build.sh build-sanitize -DQRJ_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
(the build type is Release unless one is given). Installs nothing: scripts/deps.sh
installs the Debian packages the build needs.

  -h, --help   this text
TEXT
}
case ${1:-} in
  -h|--help) usage; exit 0 ;;
  -*) echo "build.sh: the first argument is the build folder, not '$1' (see --help)" >&2; exit 2 ;;
esac

build=${1:-$root/build}
shift || true
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -- -j"$(nproc)"
