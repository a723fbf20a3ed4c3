#!/usr/bin/env bash
# A Slurm test cluster of several nodes with job accounting on this machine (Debian 12, run as root):
#   scripts/testcluster.sh start [--nodes N] [--cpus C] [--dir DIR]
#                         installs what is missing, starts munged, a MariaDB server, slurmdbd and
#                         slurmctld in this machine's own network, makes a Linux bridge with one
#                         network namespace per node (joined to it by a veth pair) and starts one
#                         slurmd in each, under a host name of its own; registers the cluster and
#                         the account "qrj" with sacctmgr and waits until every node is idle
#   scripts/testcluster.sh stop [--dir DIR]     stops every daemon it started, removes the
#                         namespaces, veths and the bridge, the job state and the database
#   scripts/testcluster.sh status [--dir DIR]   the daemons and every node with its Slurm state
#   scripts/testcluster.sh kill-node NODE [--dir DIR]   kills (SIGKILL) the node's slurmd and
#                         every other process in its namespace, as a crashed machine
#   scripts/testcluster.sh start-node NODE [--dir DIR]  starts the node's slurmd again and waits
#                         until the node is back in service (idle)
# N nodes (default 3) get C CPUs each (default: the machine's CPUs divided by N, at least 1) and
# the machine's memory divided by N. Node K is called PREFIXnodeK (host name, Slurm node name
# and namespace name), has the address NET.(10+K) on the bridge PREFIXbr (NET.1, where slurmctld
# is reached), a spool folder, pid file and temporary folder of its own under DIR/nodes/PREFIXnodeK
# (every job's TMPDIR is that node's tmp/, set by a task prolog) and its log in DIR/log. The file
# system is shared: the nodes see DIR and the programs at the same paths. MariaDB and slurmdbd
# listen on 127.0.0.1 only; munge's socket is a file in DIR, which every namespace reaches.
# The nodes have no route beyond the bridge's subnet.
#
# A node killed while it runs a job is marked down after SlurmdTimeout (10 s; with the pings in
# between, about 30 s after its death); its jobs end in NODE_FAIL and are not requeued by Slurm
# (JobRequeue=0), so a run sees the failure as soon as the node is down and a rerun redoes the
# task on the other nodes (sbatch --requeue asks for Slurm's own requeue instead).
# A node whose slurmd comes back returns to service by itself (ReturnToService=2).
#
# Environment: QRJ_TESTNET (first three numbers of the nodes' /24 subnet, default 10.213.47;
# refused when this machine already routes or holds any address of it), QRJ_TESTNET_PREFIX
# (names of the namespaces, veths and the bridge, 1-8 lower-case letters or digits; default
# "qrj" for the default DIR, else "qrj" and four hex digits of DIR's checksum), and the ports
# QRJ_SLURMCTLD_PORT (6817), QRJ_SLURMD_PORT (6818), QRJ_SLURMDBD_PORT (6819),
# QRJ_MARIADB_PORT (6820), so that a second cluster with its own DIR runs beside the first.
# All state, logs, spool and the database live in DIR (default /tmp/qrj-testcluster); MariaDB's
# generated password for slurmdbd stays in DIR (mode 0600). A cluster left in DIR (daemons,
# namespaces, bridge) is removed before a new start. Point the Slurm commands at the cluster
# with:  export SLURM_CONF=DIR/slurm.conf  (start prints it and writes DIR/env.sh). Package
# installation is logged to DIR/install.log.
set -euo pipefail

action=${1:-}
shift || true
DIR=/tmp/qrj-testcluster
NODES=3
CPUS=
NODE_ARG=
case $action in
  kill-node|start-node)
    NODE_ARG=${1:-}
    [ -n "$NODE_ARG" ] && [ "${NODE_ARG#-}" = "$NODE_ARG" ] || {
      echo "testcluster: $action needs a node name" >&2; exit 2; }
    shift ;;
esac
while [ $# -gt 0 ]; do
  case $1 in
    --nodes) NODES=${2:-}; shift 2 || shift ;;
    --nodes=*) NODES=${1#*=}; shift ;;
    --cpus) CPUS=${2:-}; shift 2 || shift ;;
    --cpus=*) CPUS=${1#*=}; shift ;;
    --dir) DIR=${2:-}; shift 2 || shift ;;
    --dir=*) DIR=${1#*=}; shift ;;
    *) echo "testcluster: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[[ $NODES =~ ^[1-9][0-9]*$ ]] && [ "$NODES" -le 50 ] || {
  echo "testcluster: --nodes must be a number from 1 to 50" >&2; exit 2; }
[ -n "$CPUS" ] || CPUS=$(( $(nproc) / NODES > 0 ? $(nproc) / NODES : 1 ))
[[ $CPUS =~ ^[1-9][0-9]*$ ]] || { echo "testcluster: --cpus must be a positive number" >&2; exit 2; }
[ -n "$DIR" ] && [[ $DIR != *[[:space:]#]* ]] || {
  echo "testcluster: --dir needs a path without blanks or '#'" >&2; exit 2; }
case $DIR in /*) ;; *) DIR=$PWD/$DIR ;; esac
DIR=${DIR%/}

say() { echo "testcluster: $*"; }
die() { echo "testcluster: $*" >&2; exit 1; }

# ---- names and addresses of the nodes' network ---------------------------------------------

# DIR/network holds the names and the subnet of the running cluster, so that stop, status and
# the node commands find them whatever the environment says then.
NETFILE=$DIR/network
default_prefix() {
  if [ "$DIR" = /tmp/qrj-testcluster ]; then
    echo qrj
  else
    printf 'qrj%04x\n' $(( $(printf '%s' "$DIR" | cksum | cut -d' ' -f1) % 65536 ))
  fi
}
PREFIX=${QRJ_TESTNET_PREFIX:-$(default_prefix)}
NET=${QRJ_TESTNET:-10.213.47}
NODE_NAMES=()
load_network() {  # the saved names, when a cluster was started in DIR
  [ -s "$NETFILE" ] || return 1
  local key value
  NODE_NAMES=()
  while read -r key value; do
    case $key in
      prefix) PREFIX=$value ;;
      net) NET=$value ;;
      node) NODE_NAMES+=("$value") ;;
    esac
  done <"$NETFILE"
  return 0
}
check_network_names() {
  [[ $PREFIX =~ ^[a-z0-9]{1,8}$ ]] || die "QRJ_TESTNET_PREFIX must be 1-8 lower-case letters or digits"
  [[ $NET =~ ^(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])(\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])){2}$ ]] \
    || die "QRJ_TESTNET must be the first three numbers of a /24 subnet, e.g. 10.213.47"
}
bridge() { echo "${PREFIX}br"; }
node_name() { echo "${PREFIX}node$1"; }
node_addr() { echo "$NET.$((10 + $1))"; }
node_veth() { echo "${PREFIX}v$1"; }

# Routes and addresses of this machine inside NET.0/24, or routes other than the default one
# that hold it: any of them, and the subnet is refused.
subnet_in_use() {
  { ip -4 route show table all root "$NET.0/24"
    ip -4 route show table all match "$NET.0/24" | grep -v '^default '
    ip -4 -o addr show | awk '{ print $4 }' | grep "^${NET//./\\.}\."
  } 2>/dev/null | head -n 3
}

make_network() {
  local k br ns veth
  br=$(bridge)
  if [ -n "$(subnet_in_use)" ]; then
    die "the subnet $NET.0/24 is in use on this machine ($(subnet_in_use | head -n 1)); choose another with QRJ_TESTNET"
  fi
  ip link show "$br" >/dev/null 2>&1 && die "a network interface $br exists already (another cluster's bridge?); choose another QRJ_TESTNET_PREFIX"
  for k in $(seq 1 "$NODES"); do
    ns=$(node_name "$k")
    [ -e "/run/netns/$ns" ] && die "a network namespace $ns exists already; choose another QRJ_TESTNET_PREFIX"
  done
  { echo "prefix $PREFIX"; echo "net $NET"
    for k in $(seq 1 "$NODES"); do echo "node $(node_name "$k")"; done; } >"$NETFILE"
  # IPv4 only: no IPv6 link-local addresses on any of the interfaces made here.
  ip link add "$br" type bridge
  ip link set "$br" addrgenmode none
  ip addr add "$NET.1/24" dev "$br"
  ip link set "$br" up
  for k in $(seq 1 "$NODES"); do
    ns=$(node_name "$k"); veth=$(node_veth "$k")
    ip netns add "$ns"
    ip link add "$veth" type veth peer name "${veth}n" netns "$ns"
    ip link set "$veth" addrgenmode none
    ip link set "$veth" master "$br" up
    ip -n "$ns" link set "${veth}n" name eth0
    ip -n "$ns" link set eth0 addrgenmode none
    ip -n "$ns" addr add "$(node_addr "$k")/24" dev eth0
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
  done
}

# Every process in a node's namespace, killed until none is left (a dying job may fork).
kill_namespace() {  # kill_namespace NAMESPACE
  local i pids
  [ -e "/run/netns/$1" ] || return 0
  for i in $(seq 1 50); do
    pids=$(ip netns pids "$1" 2>/dev/null || true)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null || true
    sleep 0.1
  done
  die "processes in the namespace $1 survived SIGKILL: $pids"
}

# The saved nodes and bridge, and any namespace or interface of the same prefix left over.
remove_network() {
  local ns br veth
  load_network || true
  br=$(bridge)
  for ns in "${NODE_NAMES[@]}" $(ip netns list 2>/dev/null | awk '{ print $1 }' | grep -E "^${PREFIX}node[0-9]+$" || true); do
    kill_namespace "$ns"
    ip netns del "$ns" 2>/dev/null || true
  done
  # Host ends of the veths (gone with their namespace, unless the namespace went first).
  for veth in $(ip -o link show 2>/dev/null | awk -F': ' '{ print $2 }' | sed 's/@.*//' | grep -E "^${PREFIX}v[0-9]+$" || true); do
    ip link del "$veth" 2>/dev/null || true
  done
  ip link del "$br" 2>/dev/null || true
  rm -f "$NETFILE"
}

# ---- packages -----------------------------------------------------------------------------

install_packages() {
  local p missing=()
  for p in slurm-wlm slurmctld slurmd slurm-client slurmdbd munge mariadb-server mariadb-client iproute2; do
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

# ---- accounting ---------------------------------------------------------------------------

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

# ---- Slurm --------------------------------------------------------------------------------

write_config() {
  local host mem k names
  host=$(hostname -s)
  mem=$(awk -v n="$NODES" '/^MemTotal:/ { m = int($2 / 1024 * 0.9 / n); print (m > 0 ? m : 1) }' /proc/meminfo)
  mkdir -p "$DIR/state" "$DIR/log" "$DIR/munge" "$DIR/nodes"
  chmod 700 "$DIR/munge"
  if [ ! -s "$DIR/munge/munge.key" ]; then
    dd if=/dev/urandom of="$DIR/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$DIR/munge/munge.key"
  fi
  for k in $(seq 1 "$NODES"); do
    mkdir -p "$DIR/nodes/$(node_name "$k")/spool" "$DIR/nodes/$(node_name "$k")/tmp"
  done
  # Every task's TMPDIR: the temporary folder of the node it runs on (its host name).
  cat >"$DIR/taskprolog.sh" <<EOF
#!/bin/sh
echo "export TMPDIR=$DIR/nodes/\$(hostname)/tmp"
EOF
  chmod 755 "$DIR/taskprolog.sh"
  names="$(node_name 1)"
  [ "$NODES" -gt 1 ] && names="${PREFIX}node[1-$NODES]"
  {
    cat <<EOF
# Test cluster of $NODES node(s) written by scripts/testcluster.sh
ClusterName=qrjtest
SlurmctldHost=$host($NET.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=${QRJ_SLURMCTLD_PORT:-6817}
SlurmdPort=${QRJ_SLURMD_PORT:-6818}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$DIR/munge/munge.socket
StateSaveLocation=$DIR/state
SlurmdSpoolDir=$DIR/nodes/%n/spool
SlurmctldPidFile=$DIR/slurmctld.pid
SlurmdPidFile=$DIR/nodes/%n/slurmd.pid
SlurmctldLogFile=$DIR/log/slurmctld.log
SlurmdLogFile=$DIR/log/slurmd-%n.log
TmpFS=$DIR/nodes
TaskProlog=$DIR/taskprolog.sh
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
ReturnToService=2
SlurmdTimeout=10
JobRequeue=0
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
EOF
    for k in $(seq 1 "$NODES"); do
      echo "NodeName=$(node_name "$k") NodeAddr=$(node_addr "$k") CPUs=$CPUS RealMemory=$mem State=UNKNOWN"
    done
    echo "PartitionName=main Nodes=$names Default=YES MaxTime=INFINITE State=UP"
  } >"$DIR/slurm.conf"
  echo "export SLURM_CONF=$DIR/slurm.conf" >"$DIR/env.sh"
}

# slurmd of one node inside its namespace, under its own host name (a UTS namespace of its
# own); slurmd puts itself into the background and writes its pid file. nsenter rather than
# "ip netns exec", which also gives the process a mount namespace with a /sys of its own and
# so without the cgroup file system slurmd needs: the nodes share every mount.
start_slurmd() {  # start_slurmd NODE
  nsenter --net="/run/netns/$1" unshare --uts sh -c 'hostname "$1" && exec slurmd -f "$2" -N "$1"' sh "$1" "$DIR/slurm.conf" \
    >>"$DIR/log/slurmd-start.log" 2>&1 \
    || die "slurmd of $1 did not start, see $DIR/log/slurmd-$1.log and $DIR/log/slurmd-start.log"
}

node_states() {  # NODE STATE lines
  SLURM_CONF=$DIR/slurm.conf sinfo -h -N -o '%N %T' 2>/dev/null | sort -u
}

# Waits until each of the given nodes is idle (a node down or drained is resumed).
wait_idle() {  # wait_idle SECONDS NODE...
  local limit=$1 i name state pending
  shift
  for i in $(seq 1 $((limit * 2))); do
    pending=()
    for name in "$@"; do
      state=$(node_states | awk -v n="$name" '$1 == n { print $2 }')
      case $state in
        idle*) ;;
        down*|drain*)
          SLURM_CONF=$DIR/slurm.conf scontrol update nodename="$name" state=resume >/dev/null 2>&1 || true
          pending+=("$name ${state:-none}") ;;
        *) pending+=("$name ${state:-none}") ;;
      esac
    done
    [ ${#pending[@]} -eq 0 ] && return 0
    sleep 0.5
  done
  die "not idle after $limit s: ${pending[*]}; logs in $DIR/log"
}

start() {
  mkdir -p "$DIR"
  install_packages
  [ "$(id -u)" -eq 0 ] || die "the nodes' namespaces and bridge need root"
  if any_alive || [ -s "$NETFILE" ] || ip link show "$(bridge)" >/dev/null 2>&1 \
     || ip netns list 2>/dev/null | awk '{ print $1 }' | grep -qE "^${PREFIX}node[0-9]+$"; then
    say "a test cluster is left in $DIR; removing it first"
    stop >/dev/null
    PREFIX=${QRJ_TESTNET_PREFIX:-$(default_prefix)}
    NET=${QRJ_TESTNET:-10.213.47}
  fi
  check_network_names
  make_network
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
  local k names=()
  for k in $(seq 1 "$NODES"); do
    start_slurmd "$(node_name "$k")"
    names+=("$(node_name "$k")")
  done
  wait_idle 60 "${names[@]}"
  local addrs=$NET.11
  [ "$NODES" -gt 1 ] && addrs="$NET.11-$((10 + NODES))"
  say "$NODES node(s) idle with $CPUS CPUs each (${names[*]} at $addrs, bridge $(bridge) at $NET.1); export SLURM_CONF=$DIR/slurm.conf"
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

# The pid files of the nodes' slurmd (and of the single slurmd of an older one-node layout).
slurmd_pidfiles() {
  local f
  echo "$DIR/slurmd.pid"
  for f in "$DIR"/nodes/*/slurmd.pid; do [ -e "$f" ] && echo "$f"; done
  return 0
}

any_alive() {
  local f
  for f in $(slurmd_pidfiles) "$DIR/slurmctld.pid" "$DIR/slurmdbd.pid" "$DB/mariadbd.pid" "$DIR/munge/munged.pid"; do
    pid_alive "$f" && return 0
  done
  return 1
}

stop() {
  local f
  for f in $(slurmd_pidfiles); do stop_daemon slurmd "$f"; done
  remove_network
  stop_daemon slurmctld "$DIR/slurmctld.pid"
  stop_daemon slurmdbd "$DIR/slurmdbd.pid"
  stop_daemon mariadbd "$DB/mariadbd.pid"
  stop_daemon munged "$DIR/munge/munged.pid"
  # Saved job state would bring old jobs back on the next start, old accounting records
  # would answer for the new jobs of the same ids.
  rm -rf "$DIR/state" "$DIR/spool" "$DIR/nodes" "$DB" "$DIR/slurmdbd.conf"
  say "stopped ($DIR)"
}

known_node() {  # known_node NODE: one of the running cluster's nodes
  load_network || die "no test cluster with nodes in $DIR"
  local n
  for n in "${NODE_NAMES[@]}"; do [ "$n" = "$1" ] && return 0; done
  die "$1 is not a node of the test cluster in $DIR (nodes: ${NODE_NAMES[*]})"
}

status() {
  if ! pid_alive "$DIR/slurmctld.pid"; then say "not running ($DIR)"; return 1; fi
  local line name state addr slurmd
  if load_network; then
    say "running ($DIR): slurmctld at $NET.1, bridge $(bridge), ${#NODE_NAMES[@]} node(s)"
  else
    say "running ($DIR), no nodes in namespaces of its own"
  fi
  for name in "${NODE_NAMES[@]}"; do
    state=$(node_states | awk -v n="$name" '$1 == n { print $2 }')
    addr=$(ip -n "$name" -4 -o addr show dev eth0 2>/dev/null | awk '{ print $4 }')
    slurmd=stopped
    pid_alive "$DIR/nodes/$name/slurmd.pid" && slurmd="slurmd $(cat "$DIR/nodes/$name/slurmd.pid")"
    printf '  %-14s %-18s %-16s %s\n' "$name" "${addr:-no namespace}" "$slurmd" "${state:-unknown}"
  done
  # Nodes Slurm knows beyond the saved ones (a one-node cluster of an older layout).
  while read -r line; do
    name=${line%% *}
    [[ " ${NODE_NAMES[*]} " == *" $name "* ]] || printf '  %-14s %s\n' "$name" "${line#* }"
  done < <(node_states)
}

case $action in
  start) start ;;
  stop) stop ;;
  status) status ;;
  kill-node)
    known_node "$NODE_ARG"
    kill_namespace "$NODE_ARG"
    rm -f "$DIR/nodes/$NODE_ARG/slurmd.pid"
    say "killed every process of $NODE_ARG" ;;
  start-node)
    known_node "$NODE_ARG"
    pid_alive "$DIR/nodes/$NODE_ARG/slurmd.pid" || start_slurmd "$NODE_ARG"
    wait_idle 120 "$NODE_ARG"
    say "$NODE_ARG idle" ;;
  *) echo "usage: scripts/testcluster.sh start|stop|status [--nodes N] [--cpus C] [--dir DIR]" >&2
     echo "       scripts/testcluster.sh kill-node|start-node NODE [--dir DIR]" >&2; exit 2 ;;
esac
