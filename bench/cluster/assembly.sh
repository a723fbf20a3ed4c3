#!/usr/bin/env bash
# Seconds of the final step (the parts concatenated into the final files) against the wall time
# of a chunked chain (depthpack -> residualpack -> viewsynth, QUARTER_ODD_L), with local
# processes and, when it is up, on the test cluster of scripts/testcluster.sh:
#   bench/cluster/assembly.sh BUILD_DIR [WORK_DIR] [FRAMES] [SIZE] [CHUNK] [JOBS]
# (defaults: a temporary folder, 240 frames, 1024x768, chunks of 24, 5 local processes of one
# thread each; the cluster's tasks take chunkrun's default CPUs). Checks every final file
# against one single run of each program, whose files stand where the finals go (so that every
# run replaces old finals), and the time from the end of the last program of the last chunk to
# the report (on the cluster that includes the final job's wait and start).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
work=${2:-$(mktemp -d)}
frames=${3:-240}
size=${4:-1024x768}
chunk=${5:-24}
jobs=${6:-5}
mode=QUARTER_ODD_L
configs=(depthpack_QUARTER_ODD.cfg residualpack_$mode.cfg viewsynth_$mode.cfg)
mkdir -p "$work"
cd "$work"
if [ ! -f "scene/.frames-$frames-$size" ]; then
  rm -rf scene
  "$build/bin/mkscene" --out scene --size "$size" --frames "$frames" --threads 4 >/dev/null
  touch "scene/.frames-$frames-$size"
fi
cd scene
outputs=(depthbind_QUARTER_ODD.yuv Dummydepthbind_QUARTER_ODD.yuv residuals_$mode.yuv synth_${mode}_{1,2,3,4,6,7,8,9}.yuv)
if [ ! -d single ]; then
  for i in 0 1 2; do
    program=${configs[$i]%%_*}
    "$build/bin/$program" "${configs[$i]}" >"single_$program.log"
  done
  mkdir single
  cp "${outputs[@]}" single/
fi

tail_time() {  # run folder
  python3 - "$1" <<'PY'
import glob, json, os, sys
run = sys.argv[1]
last = max(json.load(open(p))["ended"] for p in glob.glob(os.path.join(run, "chunks", "*", "*.status")))
print("    from the end of the last chunk's last program to the report: %.2f s"
      % (os.path.getmtime(os.path.join(run, "report.txt")) - last))
PY
}

measure() {  # label, log of a chunkrun run
  for f in "${outputs[@]}"; do cmp -s "single/$f" "$f" || { echo "$1: $f differs" >&2; exit 1; }; done
  awk -v label="$1" '
    /parts concatenated/ { match($0, /final step [0-9.]+ s/); step = substr($0, RSTART + 11, RLENGTH - 13)
                           early = ($0 ~ /as they finished/) ? substr($0, index($0, "s, ") + 3) : "" }
    /^(local|cluster) run: / { wall = $3 }
    END { sub(/\):$/, "", early)
          printf "%s: wall %.2f s, final step %.2f s (%.1f %% of the wall time)%s, same bytes\n", label, wall, step,
                 100 * step / wall, early == "" ? "" : "; " early }' "$2"
}

rm -rf ../run-local
"$root/scripts/chunkrun.py" --run ../run-local --chunk "$chunk" --bin "$build/bin" --local -j "$jobs" \
  --cpus-per-task 1 "${configs[@]}" >../run-local.log
measure "local, $jobs processes of 1 thread, $frames frames $size in chunks of $chunk" ../run-local.log
tail_time ../run-local

export SLURM_CONF=${SLURM_CONF:-/tmp/qrj-testcluster/slurm.conf}
if sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed|alloc)'; then
  rm -rf ../run-cluster
  "$root/scripts/chunkrun.py" --run ../run-cluster --chunk "$chunk" --bin "$build/bin" --poll 0.2 \
    "${configs[@]}" >../run-cluster.log
  measure "test cluster, chunkrun's default CPUs per task" ../run-cluster.log
  tail_time ../run-cluster
else
  echo "no Slurm cluster up: the cluster run is left out"
fi
