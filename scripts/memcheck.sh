#!/usr/bin/env bash
# Runs the three programs under valgrind's memcheck and fails on any read of
# a sample that was never written (and on any other memory error):
#   scripts/memcheck.sh [--build DIR] [--size WxH] [--frames N] [--threads N] [--modes "QUARTER_ODD_L ..."]
# Work pictures are allocated without initial values (PictureStart::Unset):
# this run is what shows that every sample is written before it is read. On
# a scene from mkscene (default 96x64, 3 frames) it runs depthpack in every
# mode that feeds the chosen residualpack/viewsynth modes (default all), then
# residualpack and viewsynth (both syntheses) in each, with NumberOfThreads N (default 2, so
# that frames in flight share the warpers' geometry and reuse their
# pictures); then the bundled per-frame value configurations (moebius
# QUARTER_STACK_values) of the three programs. One line per run; a failing
# run prints valgrind's report. Exit status 0 when every run was clean, 1
# otherwise, 77 when valgrind is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
size=96x64
frames=3
threads=2
modes=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if ! command -v valgrind >/dev/null; then
  echo "memcheck: valgrind is not installed (apt-get install valgrind)"
  exit 77
fi
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# One program run under memcheck in folder $1: $2 label, then the command.
check() {
  local dir=$1 label=$2
  shift 2
  if (cd "$dir" && valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes --undef-value-errors=yes \
        --log-file="$work/valgrind.log" "$@" >"$work/run.log" 2>&1); then
    echo "clean  $label"
  else
    echo "FAILED $label (exit $?)"
    tail -n 20 "$work/run.log"
    cat "$work/valgrind.log"
    status=1
  fi
}

scene=$work/scene
"$bin/mkscene" --out "$scene" --size "$size" --frames "$frames" >/dev/null
[ -n "$modes" ] || modes=$("$bin/depthpack" --list-modes | awk -F"\t" '$1 == "residualpack,viewsynth" { print $2 }' | tr '\n' ' ')
[ -n "$modes" ] || modes=$(cd "$scene" && ls residualpack_*.cfg | sed 's/^residualpack_\(.*\)\.cfg$/\1/' | tr '\n' ' ')
declare -A packed=()
for mode in $modes; do
  depthMode=$(sed -n 's/^DepthBind depthbind_\(.*\)\.yuv$/\1/p' "$scene/residualpack_$mode.cfg")
  if [ -z "${packed[$depthMode]:-}" ]; then
    check "$scene" "depthpack $depthMode" "$bin/depthpack" "depthpack_$depthMode.cfg" "NumberOfThreads=$threads"
    packed[$depthMode]=1
  fi
  check "$scene" "residualpack $mode" "$bin/residualpack" "residualpack_$mode.cfg" "NumberOfThreads=$threads"
  check "$scene" "viewsynth $mode" "$bin/viewsynth" "viewsynth_$mode.cfg" "NumberOfThreads=$threads"
  check "$scene" "viewsynth $mode ENHANCED" "$bin/viewsynth" "viewsynth_$mode.cfg" "NumberOfThreads=$threads" \
    "Synthesis=ENHANCED"
done

# The per-frame value configurations name their files from the project root.
values=$work/values
mkdir -p "$values/out"
for folder in data depthpack residualpack viewsynth; do ln -s "$root/$folder" "$values/$folder"; done
for program in depthpack residualpack viewsynth; do
  check "$values" "$program QUARTER_STACK per-frame values" "$bin/$program" \
    "$program/cfg/moebius_QUARTER_STACK_values.cfg" "NumberOfThreads=$threads"
done
exit $status
