#!/usr/bin/env bash
# Frames per second of the whole chain (depthpack -> residualpack -> viewsynth, QUARTER_ODD_L)
# run in chunks on the one-node test cluster with 1, 4 and 15 CPUs, against one single run:
#   bench/cluster/scaling.sh BUILD_DIR [WORK_DIR] [FRAMES] [CHUNK] [CPU counts ...]
# Restarts the test cluster (scripts/testcluster.sh) with each CPU count, checks that every
# chunked run gives the single run's bytes and prints the mean wait of a chunk task from its
# submission (or the end of its input's task) to its start. Each chunk job asks for the
# cluster's CPUs divided by the number of chunks (at least 1, or $CPUS_PER_TASK) and its
# programs run with that many threads (chunkrun passes --cpus-per-task as NumberOfThreads);
# the single run uses every core. Run as root on Debian 12.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
work=${2:-$(mktemp -d)}
frames=${3:-96}
chunk=${4:-24}
shift $(( $# < 4 ? $# : 4 ))
cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=(1 4 15)
mode=QUARTER_ODD_L
configs=(depthpack_QUARTER_ODD.cfg residualpack_$mode.cfg viewsynth_$mode.cfg)
mkdir -p "$work"
cd "$work"
if [ ! -f scene/.frames-$frames ]; then
  "$build/bin/mkscene" --out scene --size 1024x768 --frames "$frames" --threads "$(nproc)" >/dev/null
  touch "scene/.frames-$frames"
fi
cd scene
start=$(date +%s.%N)
for i in 0 1 2; do
  program=${configs[$i]%%_*}
  "$build/bin/$program" "${configs[$i]}" >"single_$program.log"
done
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" -v n="$frames" 'BEGIN { printf "single run, one process, every core: %.1f s, %.2f frames/s\n", b - a, n / (b - a) }'
mkdir -p single
for f in depthbind_QUARTER_ODD.yuv Dummydepthbind_QUARTER_ODD.yuv residuals_$mode.yuv synth_${mode}_*.yuv; do
  mv "$f" single/
done

export SLURM_CONF=/tmp/qrj-testcluster/slurm.conf
for n in "${cpus[@]}"; do
  "$root/scripts/testcluster.sh" stop >/dev/null
  "$root/scripts/testcluster.sh" start --nodes 1 --cpus "$n" >/dev/null
  rm -rf "../run$n"
  chunks=$(( (frames + chunk - 1) / chunk ))
  cpt=${CPUS_PER_TASK:-$(( n / chunks > 0 ? n / chunks : 1 ))}
  start=$(date +%s.%N)
  "$root/scripts/chunkrun.py" --run "../run$n" --chunk "$chunk" --bin "$build/bin" --poll 0.2 \
    --cpus-per-task "$cpt" "${configs[@]}" >"../run$n.log"
  end=$(date +%s.%N)
  for f in single/*; do cmp -s "$f" "$(basename "$f")" || { echo "$n CPUs: $(basename "$f") differs" >&2; exit 1; }; done
  awk -v a="$start" -v b="$end" -v n="$frames" -v c="$n" -v k="$chunk" -v t="$cpt" \
    'BEGIN { printf "test cluster, %2d CPUs, chunks of %d, %d CPUs (threads) per task: %.1f s, %.2f frames/s, same bytes\n", c, k, t, b - a, n / (b - a) }'
  grep 'mean wait' "../run$n.log" | sed 's/^/    /'
done
"$root/scripts/testcluster.sh" stop >/dev/null
"$root/scripts/testcluster.sh" start >/dev/null
