#!/usr/bin/env bash
# A one-node Slurm test cluster on this machine (Debian 12, run as root):
#   scripts/testcluster.sh start [--cpus N] [--dir DIR]   installs what is missing, starts munged,
#                                                         slurmctld and slurmd, waits until idle
#   scripts/testcluster.sh stop  [--dir DIR]              stops the three daemons it started
#   scripts/testcluster.sh status [--dir DIR]
# All state, logs and spool live in DIR (default /tmp/qrj-testcluster). Point the Slurm
# commands at the cluster with:  export SLURM_CONF=DIR/slurm.conf  (start prints it and writes
# DIR/env.sh). Package installation is logged to DIR/install.log.
set -euo pipefail

action=${1:-}
shift || true
DIR=/tmp/qrj-testcluster
CPUS=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    --cpus) CPUS=$2; shift 2 ;;
    --cpus=*) CPUS=${1#*=}; shift ;;
    --dir) DIR=$2; shift 2 ;;
    --dir=*) DIR=${1#*=}; shift ;;
    *) echo "testcluster: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[[ $CPUS =~ ^[1-9][0-9]*$ ]] || { echo "testcluster: --cpus must be a positive number" >&2; exit 2; }

say() { echo "testcluster: $*"; }
die() { echo "testcluster: $*" >&2; exit 1; }

install_packages() {
  local p missing=()
  for p in slurm-wlm slurmctld slurmd slurm-client munge; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  [ "$(id -u)" -eq 0 ] || die "installing ${missing[*]} needs root"
  say "installing ${missing[*]} (log: $DIR/install.log)"
  # No service may start from the package scripts: the daemons run under this script only.
  local policy=/usr/sbin/policy-rc.d created_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"; chmod 755 "$policy"; created_policy=1
  fi
  local rc=0
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends "${missing[@]}"; } >>"$DIR/install.log" 2>&1 || rc=$?
  [ "$created_policy" = 1 ] && rm -f "$policy"
  [ "$rc" -eq 0 ] || die "package installation failed, see $DIR/install.log"
}

pid_alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

write_config() {
  local host mem
  host=$(hostname -s)
  mem=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.9 }' /proc/meminfo)
  mkdir -p "$DIR/state" "$DIR/spool" "$DIR/log" "$DIR/munge"
  chmod 700 "$DIR/munge"
  if [ ! -s "$DIR/munge/munge.key" ]; then
    dd if=/dev/urandom of="$DIR/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$DIR/munge/munge.key"
  fi
  cat >"$DIR/slurm.conf" <<EOF
# One-node test cluster written by scripts/testcluster.sh
ClusterName=qrjtest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=${QRJ_SLURMCTLD_PORT:-6817}
SlurmdPort=${QRJ_SLURMD_PORT:-6818}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$DIR/munge/munge.socket
StateSaveLocation=$DIR/state
SlurmdSpoolDir=$DIR/spool
SlurmctldPidFile=$DIR/slurmctld.pid
SlurmdPidFile=$DIR/slurmd.pid
SlurmctldLogFile=$DIR/log/slurmctld.log
SlurmdLogFile=$DIR/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MinJobAge=600
MaxArraySize=100001
NodeName=$host NodeAddr=127.0.0.1 CPUs=$CPUS RealMemory=$mem State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  echo "export SLURM_CONF=$DIR/slurm.conf" >"$DIR/env.sh"
}

node_state() {
  SLURM_CONF=$DIR/slurm.conf sinfo -h -N -o '%T' 2>/dev/null | head -n 1
}

start() {
  mkdir -p "$DIR"
  install_packages
  if pid_alive "$DIR/slurmctld.pid"; then
    say "already running ($DIR); stop it first"
    return 0
  fi
  write_config
  export SLURM_CONF=$DIR/slurm.conf
  if ! pid_alive "$DIR/munge/munged.pid"; then
    munged --force --key-file="$DIR/munge/munge.key" --socket="$DIR/munge/munge.socket" \
      --pid-file="$DIR/munge/munged.pid" --log-file="$DIR/log/munged.log" \
      --seed-file="$DIR/munge/munge.seed" || die "munged did not start, see $DIR/log/munged.log"
  fi
  slurmctld -f "$DIR/slurm.conf" || die "slurmctld did not start, see $DIR/log/slurmctld.log"
  slurmd -f "$DIR/slurm.conf" || die "slurmd did not start, see $DIR/log/slurmd.log"
  local i state
  for i in $(seq 1 120); do
    state=$(node_state)
    case $state in
      idle*) say "node $(hostname -s) idle with $CPUS CPUs; export SLURM_CONF=$DIR/slurm.conf"; return 0 ;;
      down*|drain*) SLURM_CONF=$DIR/slurm.conf scontrol update nodename="$(hostname -s)" state=resume >/dev/null 2>&1 || true ;;
    esac
    sleep 0.5
  done
  die "the node did not become idle (state '${state:-none}'); logs in $DIR/log"
}

stop_daemon() {  # stop_daemon NAME PIDFILE
  local pidfile=$2 pid i
  pid_alive "$pidfile" || { rm -f "$pidfile"; return 0; }
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || true
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$pidfile"; return 0; }
    sleep 0.2
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$pidfile"
}

stop() {
  stop_daemon slurmd "$DIR/slurmd.pid"
  stop_daemon slurmctld "$DIR/slurmctld.pid"
  stop_daemon munged "$DIR/munge/munged.pid"
  # Saved job state would bring old jobs back on the next start.
  rm -rf "$DIR/state" "$DIR/spool"
  say "stopped ($DIR)"
}

case $action in
  start) start ;;
  stop) stop ;;
  status)
    if pid_alive "$DIR/slurmctld.pid"; then say "running: node $(node_state)"; else say "not running"; exit 1; fi ;;
  *) echo "usage: scripts/testcluster.sh start|stop|status [--cpus N] [--dir DIR]" >&2; exit 2 ;;
esac
