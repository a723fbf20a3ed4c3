#!/usr/bin/env bash
# scripts/deps.sh against a fake apt-get (and fake dpkg-query and sudo) on PATH: a step is
# tried again while apt reports a busy lock, other failures end it at once, and a lock
# still held at the end of the wait fails with the lock's name. The real apt is never run.
# Usage: deps_lock_test.sh PROJECT_ROOT
set -uo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A copy of the script in a project folder of its own keeps its log out of the project's out/.
mkdir -p "$tmp/project/scripts" "$tmp/bin"
cp "$1/scripts/deps.sh" "$tmp/project/scripts/"
log=$tmp/project/out/deps.log

cat >"$tmp/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$tmp/bin/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
# FAKE_<STEP>_BUSY: how many times the step fails with FAKE_<STEP>_LOCK's lines; then it
# succeeds, or prints FAKE_<STEP>_ERROR and fails.
cat >"$tmp/bin/apt-get" <<'FAKE'
#!/bin/bash
for a in "$@"; do case $a in update|install) cmd=$a ;; esac; done
echo "LC_ALL=${LC_ALL:-} $cmd" >>"$FAKE_STATE/calls"
n=$(grep -c " $cmd\$" "$FAKE_STATE/calls")
step=${cmd^^}
busy=FAKE_${step}_BUSY lock=FAKE_${step}_LOCK error=FAKE_${step}_ERROR
if [ "$n" -le "${!busy:-0}" ]; then printf '%s\n' "${!lock}"; exit 100; fi
if [ -n "${!error:-}" ]; then printf '%s\n' "${!error}"; exit 100; fi
echo "fake apt-get $cmd"
FAKE
chmod +x "$tmp/bin/"*

failed=0
expect() {  # expect NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok      $1"
  else
    printf 'FAILED  %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"
    failed=1
  fi
}
run() {  # run VAR=VALUE...: the script's console output in $out, exit status in $rc
  rm -rf "$tmp/state" && mkdir "$tmp/state"
  out=$(env PATH="$tmp/bin:$PATH" FAKE_STATE="$tmp/state" QRJ_APT_RETRY=0 "$@" \
    bash "$tmp/project/scripts/deps.sh" 2>&1)
  rc=$?
}
calls() { tr '\n' ',' <"$tmp/state/calls"; }

lists="E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)
E: Unable to lock directory /var/lib/apt/lists/"
archives="E: Could not get lock /var/cache/apt/archives/lock. It is held by process 4242 (apt-get)
E: Unable to lock directory /var/cache/apt/archives/"
frontend="E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)
E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?"

run FAKE_UPDATE_BUSY=2 FAKE_UPDATE_LOCK="$lists" FAKE_INSTALL_BUSY=1 FAKE_INSTALL_LOCK="$archives"
expect "busy locks: exit status" 0 "$rc"
expect "busy locks: each step tried until its lock is free" \
  "LC_ALL=C update,LC_ALL=C update,LC_ALL=C update,LC_ALL=C install,LC_ALL=C install," "$(calls)"
expect "busy locks: one console line per step" 2 "$(wc -l <<<"$out")"
expect "busy locks: update names its lock" \
  "updating the package lists ... waiting for /var/lib/apt/lists/lock ... done, log: $log" "$(sed -n 1p <<<"$out")"
expect "busy locks: install names its lock" "waiting for /var/cache/apt/archives/lock ... done, log: $log" \
  "$(sed -n '2s/^installing cmake, [^.]* \.\.\. //p' <<<"$out")"
expect "busy locks: every try's output in the log" 3 "$(grep -c '^E: Could not get lock' "$log")"

# With no wait left, a script that took this for a busy lock would say so.
run QRJ_APT_LOCK_WAIT=0 FAKE_INSTALL_ERROR="E: Unable to locate package qrj-none"
expect "other failure: exit status" 1 "$rc"
expect "other failure: not tried again" "LC_ALL=C update,LC_ALL=C install," "$(calls)"
expect "other failure: no lock named" "FAILED, last lines of $log:" \
  "$(sed -n '2s/^installing cmake, [^.]* \.\.\. //p' <<<"$out")"
expect "other failure: reported with the log's lines" "    E: Unable to locate package qrj-none" \
  "$(grep -A 20 '^installing .* FAILED, last lines' <<<"$out" | tail -n 1)"

run QRJ_APT_LOCK_WAIT=0 FAKE_UPDATE_BUSY=99 FAKE_UPDATE_LOCK="$frontend"
expect "lock held past the wait: exit status" 1 "$rc"
expect "lock held past the wait: no install" "LC_ALL=C update," "$(calls)"
expect "lock held past the wait: the lock named" \
  "updating the package lists ... FAILED: another apt or dpkg run still holds /var/lib/dpkg/lock-frontend after 0 s of waiting, last lines of $log:" \
  "$(sed -n 1p <<<"$out")"
exit $failed
