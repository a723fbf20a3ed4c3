#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Extra package names may be given as arguments (the demo adds the codecs and gnuplot);
# --fuzz adds what scripts/fuzz.sh needs (clang and its libFuzzer runtime), which the
# build and the tests do not. apt's output goes to a log file (out/deps.log in the
# project root); the console shows one line per step, and the log's last lines when a
# step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
extra=()
for arg in "$@"; do
  if [ "$arg" = --fuzz ]; then extra+=(clang libclang-rt-14-dev); else extra+=("$arg"); fi
done
packages=(cmake ninja-build g++ python3 libgtest-dev libbenchmark-dev
          libopencv-core-dev libopencv-imgproc-dev libopencv-calib3d-dev
          libopencv-photo-dev libopencv-imgcodecs-dev libtbb-dev ${extra[@]+"${extra[@]}"})
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "Debian packages: all ${#packages[@]} installed"
  exit 0
fi

log=$root/out/deps.log
mkdir -p "$(dirname "$log")"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# step TEXT COMMAND...: one console line for a step whose output goes to the log.
step() {
  local text=$1
  shift
  printf '%s ... ' "$text"
  echo "== $text: $*" >>"$log"
  if "$@" >>"$log" 2>&1 </dev/null; then
    echo "done, log: $log"
    return 0
  fi
  echo "FAILED, last lines of $log:"
  tail -n 15 "$log" | sed 's/^/    /'
  exit 1
}

: >"$log"
# Waits for another apt run (up to 10 minutes) instead of failing on its lock.
apt_options=(-o DPkg::Lock::Timeout=600 -qq)
apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}")
step "updating the package lists" "${apt[@]}" update
step "installing $(echo "${missing[*]}" | sed 's/ /, /g')" "${apt[@]}" install -y --no-install-recommends \
  "${missing[@]}"
