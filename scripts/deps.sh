#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Extra package names may be given as arguments (the demo adds the codecs and gnuplot);
# --fuzz adds what scripts/fuzz.sh needs (clang and its libFuzzer runtime), which the
# build and the tests do not. apt's output goes to a log file (out/deps.log in the
# project root); the console shows one line per step, and the log's last lines when a
# step fails. While another apt or dpkg run holds one of the locks apt needs, a step is
# tried again every few seconds, for up to 10 minutes in all (QRJ_APT_LOCK_WAIT seconds;
# QRJ_APT_RETRY seconds between tries, default 5).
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

lock_wait=${QRJ_APT_LOCK_WAIT:-600}
retry=${QRJ_APT_RETRY:-5}
[[ $lock_wait =~ ^[0-9]+$ && $retry =~ ^[0-9]+$ ]] ||
  { echo "QRJ_APT_LOCK_WAIT and QRJ_APT_RETRY must be whole seconds" >&2; exit 2; }
deadline=$((SECONDS + lock_wait))
attempt=$(mktemp)
trap 'rm -f "$attempt"' EXIT

# The lock an apt run could not get, from its output: apt and dpkg take fcntl locks on
# /var/lib/apt/lists/lock, /var/cache/apt/archives/lock, /var/lib/dpkg/lock and
# /var/lib/dpkg/lock-frontend and give up at once when another process holds one.
busy_lock() {
  local line
  line=$(grep -m 1 -E 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' "$1") ||
    return 1
  line=$(grep -o -m 1 -E '/[^ ),]+' <<<"$line") || line="an apt lock"
  echo "${line%.}"
}

wait_text() {
  if [ $((lock_wait % 60)) -eq 0 ] && [ "$lock_wait" -gt 0 ]; then echo "$((lock_wait / 60)) min"; else echo "$lock_wait s"; fi
}

# step TEXT COMMAND...: one console line for a step whose output goes to the log; the
# step runs again while its output says a lock was busy, until the deadline.
step() {
  local text=$1 lock waiting=
  shift
  printf '%s ... ' "$text"
  echo "== $text: $*" >>"$log"
  while :; do
    if "$@" >"$attempt" 2>&1 </dev/null; then
      cat "$attempt" >>"$log"
      echo "done, log: $log"
      return 0
    fi
    cat "$attempt" >>"$log"
    lock=$(busy_lock "$attempt") || break
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAILED: another apt or dpkg run still holds $lock after $(wait_text) of waiting, last lines of $log:"
      tail -n 15 "$log" | sed 's/^/    /'
      exit 1
    fi
    if [ "$lock" != "$waiting" ]; then
      printf 'waiting for %s ... ' "$lock"
      waiting=$lock
    fi
    local pause=$((deadline - SECONDS < retry ? deadline - SECONDS : retry))
    echo "== $lock is held by another process, trying again in $pause s" >>"$log"
    sleep "$pause"
  done
  echo "FAILED, last lines of $log:"
  tail -n 15 "$log" | sed 's/^/    /'
  exit 1
}

: >"$log"
apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get -qq)
step "updating the package lists" "${apt[@]}" update
step "installing $(echo "${missing[*]}" | sed 's/ /, /g')" "${apt[@]}" install -y --no-install-recommends \
  "${missing[@]}"
