#!/usr/bin/env bash
# A one-node Slurm test cluster with job accounting on this machine (Debian 12, run as root):
#   scripts/testcluster.sh start [--cpus N] [--dir DIR]   installs what is missing, starts munged,
#                         a MariaDB server, slurmdbd, slurmctld and slurmd, registers the cluster
#                         and the account "qrj" with sacctmgr, waits until the node is idle
#   scripts/testcluster.sh stop  [--dir DIR]              stops the daemons it started and removes
#                                                         the job state and the accounting database
#   scripts/testcluster.sh status [--dir DIR]
# All state, logs, spool and the database live in DIR (default /tmp/qrj-testcluster); MariaDB
# listens on DIR/mariadb/mariadb.sock and 127.0.0.1 only, its generated password for slurmdbd
# stays in DIR (mode 0600). A cluster left running is stopped before a new start. Point the
# Slurm commands at the cluster with:  export SLURM_CONF=DIR/slurm.conf  (start prints it and
# writes DIR/env.sh). Package installation is logged to DIR/install.log.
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
  for p in slurm-wlm slurmctld slurmd slurm-client slurmdbd munge mariadb-server mariadb-client; do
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
  { apt-get -o DPkg::Lock::Timeout=600 update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends "${missing[@]}"; } >>"$DIR/install.log" 2>&1 || rc=$?
  [ "$created_policy" = 1 ] && rm -f "$policy"
  [ "$rc" -eq 0 ] || die "package installation failed, see $DIR/install.log"
}

pid_alive() { [ -s "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

DB=$DIR/mariadb
DB_PORT=${QRJ_MARIADB_PORT:-6820}
DBD_PORT=${QRJ_SLURMDBD_PORT:-6819}
mariadb_cmd() { mariadb --no-defaults --socket="$DB/mariadb.sock" -u root "$@"; }

# A fresh database for every start: job ids start at 1 again once the job state is gone,
# and old records under the same ids would mix into sacct's answers.
start_mariadb() {
  rm -rf "$DB"
  mkdir -p "$DB/data"
  chmod 700 "$DB"
  mariadb-install-db --no-defaults --datadir="$DB/data" --user=root --skip-test-db \
    --auth-root-authentication-method=socket >>"$DIR/log/mariadb.log" 2>&1 \
    || die "the MariaDB data directory could not be made, see $DIR/log/mariadb.log"
  setsid mariadbd --no-defaults --user=root --datadir="$DB/data" --socket="$DB/mariadb.sock" \
    --pid-file="$DB/mariadbd.pid" --log-error="$DIR/log/mariadb.log" --bind-address=127.0.0.1 \
    --port="$DB_PORT" --skip-name-resolve --innodb-buffer-pool-size=64M </dev/null >/dev/null 2>&1 &
  local i
  for i in $(seq 1 120); do
    if [ -S "$DB/mariadb.sock" ] && mariadb-admin --no-defaults --socket="$DB/mariadb.sock" -u root \
         ping >/dev/null 2>&1; then
      break
    fi
    [ "$i" = 120 ] && die "MariaDB did not start, see $DIR/log/mariadb.log"
    sleep 0.5
  done
  # slurmdbd's own user with a generated password (kept in a mode 0600 file, never printed;
  # the SQL goes through standard input so that no command line shows it).
  (umask 077; head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$DB/slurmdbd.pass")
  local pass
  pass=$(cat "$DB/slurmdbd.pass")
  mariadb_cmd >>"$DIR/log/mariadb.log" 2>&1 <<EOF || die "the accounting database could not be made, see $DIR/log/mariadb.log"
CREATE DATABASE slurm_acct_db;
CREATE USER 'slurm'@'127.0.0.1' IDENTIFIED BY '$pass';
GRANT ALL ON slurm_acct_db.* TO 'slurm'@'127.0.0.1';
EOF
  (umask 077; cat >"$DIR/slurmdbd.conf" <<EOF
# Accounting daemon of the test cluster written by scripts/testcluster.sh
AuthType=auth/munge
AuthInfo=socket=$DIR/munge/munge.socket
DbdAddr=127.0.0.1
DbdHost=$(hostname -s)
DbdPort=$DBD_PORT
SlurmUser=root
PidFile=$DIR/slurmdbd.pid
LogFile=$DIR/log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$DB_PORT
StorageUser=slurm
StoragePass=$pass
StorageLoc=slurm_acct_db
EOF
  )
  chmod 600 "$DIR/slurmdbd.conf"
}

# slurmdbd, then the cluster, the account "qrj" and root as its user, so that every job is
# accounted and sacct answers for it.
start_slurmdbd() {
  slurmdbd || die "slurmdbd did not start, see $DIR/log/slurmdbd.log"
  local i
  for i in $(seq 1 60); do
    timeout 10 sacctmgr -n -P show cluster >/dev/null 2>&1 && break
    [ "$i" = 60 ] && die "slurmdbd does not answer, see $DIR/log/slurmdbd.log"
    sleep 0.5
  done
  {
    sacctmgr -i add cluster qrjtest &&
    sacctmgr -i add account qrj Cluster=qrjtest Description="test cluster runs" Organization=qrj &&
    sacctmgr -i add user root Account=qrj Cluster=qrjtest &&
    sacctmgr -i modify user where name=root set DefaultAccount=qrj
  } >>"$DIR/log/sacctmgr.log" 2>&1 || die "sacctmgr could not register the cluster, see $DIR/log/sacctmgr.log"
}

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
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=127.0.0.1
AccountingStoragePort=$DBD_PORT
AccountingStoragePass=$DIR/munge/munge.socket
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
  if any_alive; then
    say "a test cluster is left running in $DIR; stopping it first"
    stop >/dev/null
  fi
  write_config
  export SLURM_CONF=$DIR/slurm.conf
  if ! pid_alive "$DIR/munge/munged.pid"; then
    munged --force --key-file="$DIR/munge/munge.key" --socket="$DIR/munge/munge.socket" \
      --pid-file="$DIR/munge/munged.pid" --log-file="$DIR/log/munged.log" \
      --seed-file="$DIR/munge/munge.seed" || die "munged did not start, see $DIR/log/munged.log"
  fi
  start_mariadb
  start_slurmdbd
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

any_alive() {
  local f
  for f in "$DIR/slurmd.pid" "$DIR/slurmctld.pid" "$DIR/slurmdbd.pid" "$DB/mariadbd.pid" "$DIR/munge/munged.pid"; do
    pid_alive "$f" && return 0
  done
  return 1
}

stop() {
  stop_daemon slurmd "$DIR/slurmd.pid"
  stop_daemon slurmctld "$DIR/slurmctld.pid"
  stop_daemon slurmdbd "$DIR/slurmdbd.pid"
  stop_daemon mariadbd "$DB/mariadbd.pid"
  stop_daemon munged "$DIR/munge/munged.pid"
  # Saved job state would bring old jobs back on the next start, old accounting records
  # would answer for the new jobs of the same ids.
  rm -rf "$DIR/state" "$DIR/spool" "$DB" "$DIR/slurmdbd.conf"
  say "stopped ($DIR)"
}

case $action in
  start) start ;;
  stop) stop ;;
  status)
    if pid_alive "$DIR/slurmctld.pid"; then say "running: node $(node_state)"; else say "not running"; exit 1; fi ;;
  *) echo "usage: scripts/testcluster.sh start|stop|status [--cpus N] [--dir DIR]" >&2; exit 2 ;;
esac
