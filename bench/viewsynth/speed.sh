#!/usr/bin/env bash
# Whole-process speed and peak memory of viewsynth at 1024 x 768 on one core:
#   bench/viewsynth/speed.sh BUILD_DIR [WORK_DIR] [CPU]
# Renders a 10-frame mkscene sequence, packs it with depthpack and residualpack
# and times viewsynth in QUARTER_ODD_L (8 targets) and QUARTER (4 targets),
# three runs each (the best run is the least disturbed by other load).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
work=${2:-$(mktemp -d)}
cpu=${3:-0}
frames=10
mkdir -p "$work"
cd "$work"

if [ ! -f view2.yuv ]; then
  "$build/bin/mkscene" --out . --size 1024x768 --frames "$frames" > /dev/null
fi
for mode in QUARTER QUARTER_ODD; do
  [ -f "depthbind_$mode.yuv" ] || "$build/bin/depthpack" "depthpack_$mode.cfg" > /dev/null
done
for mode in QUARTER QUARTER_ODD_L; do
  [ -f "residuals_$mode.yuv" ] || "$build/bin/residualpack" "residualpack_$mode.cfg" > /dev/null
done

for mode in QUARTER_ODD_L QUARTER; do
  for run in 1 2 3; do
    /usr/bin/time -f "%M" -o time.txt taskset -c "$cpu" "$build/bin/viewsynth" "viewsynth_$mode.cfg" NumberOfThreads=1 > run.log
    total=$(sed -n 's/^Total: \([0-9.]*\) sec$/\1/p' run.log)
    init=$(sed -n 's/^Initialization: \([0-9.]*\) sec$/\1/p' run.log)
    printf '%-14s run %d: total %s s, %.1f ms per frame (initialization %s s), peak RSS %d MB\n' \
      "$mode" "$run" "$total" "$(awk -v t="$total" -v n="$frames" 'BEGIN { print t * 1000 / n }')" "$init" "$(( $(cat time.txt) / 1024 ))"
  done
done
