#!/usr/bin/env bash
# Whole-process speed of residualpack at 1024 x 768 over 10 frames, one core:
#   bench/residualpack/measure_speed.sh BUILD_DIR [MODE ...]
# Renders a scene with mkscene, packs its depth with depthpack, then runs
# residualpack per mode and prints milliseconds per frame (CPU time of the
# whole process over the frame count) and the peak resident memory.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
shift
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(QUARTER_ODD_L QUARTER_STACK)
frames=10
scene=$(mktemp -d)
trap 'rm -rf "$scene"' EXIT
cd "$scene"
"$build/bin/mkscene" --out . --size 1024x768 --frames "$frames" --threads 1 >/dev/null
depthModeOf() {
  case "$1" in
    QUARTER_L) echo QUARTER ;;
    QUARTER_ODD_L) echo QUARTER_ODD ;;
    FULL_ODD_L) echo FULL_ODD ;;
    *) echo "$1" ;;
  esac
}
for mode in "${modes[@]}"; do
  depthMode=$(depthModeOf "$mode")
  [ -f "depthbind_$depthMode.yuv" ] || "$build/bin/depthpack" "depthpack_$depthMode.cfg" >/dev/null
  /usr/bin/time -f "%U %S %M" -o time.txt taskset -c 0 "$build/bin/residualpack" "residualpack_$mode.cfg" NumberOfThreads=1 >run.log
  read -r user system peakKb <time.txt
  awk -v m="$mode" -v u="$user" -v s="$system" -v k="$peakKb" -v n="$frames" \
    'BEGIN { printf "%-20s %7.1f ms per frame (whole process, %d frames), peak RSS %.1f MB\n", m, (u + s) * 1000 / n, n, k / 1024 }'
done
