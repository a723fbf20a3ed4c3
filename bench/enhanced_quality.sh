#!/usr/bin/env bash
# viewsynth's ENHANCED synthesis against REFERENCE on the demo's inputs:
#   bench/enhanced_quality.sh [--codec] [--qps "22 27 32 37 42 47"] [--modes "QUARTER_ODD_L QUARTER_STACK"]
#                             [--datasets "moebius reindeer scene"] [--runs N] [--work DIR] [--build DIR]
#                             [--skip-build] [--no-speed] [--merge-median N] [--merge-rule RULE]
#                             [--mask-dilation N]
# Runs scripts/demo.sh twice on the same inputs, with --synthesis REFERENCE and --synthesis
# ENHANCED (the packers run alike in both, so DepthBind, ResidualsBind and, with --codec, every
# x265 stream are the same; only the decoder differs), into WORK/reference and WORK/enhanced
# (default WORK: out/enhanced_quality under the project root), then prints
# (bench/enhanced_quality.py) the uncoded PSNR Y of both per dataset and mode, the gain of every
# target with a held-out or rendered ground truth, and with --codec (x265 at the QPs given,
# default 22 to 47 in steps of 5) PSNR Y per QP and the BD-rate and BD-PSNR of ENHANCED against
# REFERENCE per dataset and mode. Last, unless --no-speed, viewsynth on the generated scene's
# runs at one thread (pinned to one core) and at every core, both syntheses, --runs times each
# (default 3): the median frame-loop time per frame (Total minus Initialization) and the ratio
# ENHANCED / REFERENCE; ENHANCED's targets at one thread and at every core must be the same
# bytes. With --merge-median N (3 or 1) the ENHANCED run's depthpack also takes that encoder
# choice (depthpack's MergeMedian key; the REFERENCE run stays the standard system), so that the
# tables and BD-rates compare the standard system with the decoder and the encoder choice together;
# with --merge-rule NEAREST likewise (depthpack's MergeRule) and with --mask-dilation N (0 to 7)
# the ENHANCED run's residualpack (its MaskDilation key).
# Exit status 0, or 1 when a step failed or the bytes differ.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
codec=0
qps="22 27 32 37 42 47"
modes="QUARTER_ODD_L QUARTER_STACK"
datasets="moebius reindeer scene"
runs=3
work=$root/out/enhanced_quality
build=$root/build
skip_build=0
speed=1
merge_median=
mask_dilation=
merge_rule=
while [ $# -gt 0 ]; do
  case "$1" in
    --codec) codec=1; shift ;;
    --qps) qps=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --datasets) datasets=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --skip-build) skip_build=1; shift ;;
    --no-speed) speed=0; shift ;;
    --merge-median) merge_median=$2; shift 2 ;;
    --mask-dilation) mask_dilation=$2; shift 2 ;;
    --merge-rule) merge_rule=$2; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "enhanced_quality: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "enhanced_quality: --runs must be a number from 1" >&2; exit 2; }
mkdir -p "$work"
work=$(cd "$work" && pwd)
status=0

demo() {  # demo SYNTHESIS: one demo run into WORK/<synthesis in lower case>
  local synthesis=$1 out build_flag=()
  out=$work/$(echo "$1" | tr 'A-Z' 'a-z')
  # The second run uses the programs the first one built.
  if [ "$skip_build" = 1 ] || [ "$synthesis" = ENHANCED ]; then build_flag=(--skip-build); fi
  local args=(--modes "$modes" --datasets "$datasets" --build "$build" --out "$out" --synthesis "$synthesis")
  [ "$codec" = 0 ] || args+=(--codec --qps "$qps")
  local choices=
  if [ "$synthesis" = ENHANCED ]; then
    [ -z "$merge_median" ] || { args+=(--merge-median "$merge_median"); choices+=", depthpack MergeMedian $merge_median"; }
    [ -z "$merge_rule" ] || { args+=(--merge-rule "$merge_rule"); choices+=", depthpack MergeRule $merge_rule"; }
    [ -z "$mask_dilation" ] ||
      { args+=(--mask-dilation "$mask_dilation"); choices+=", residualpack MaskDilation $mask_dilation"; }
  fi
  echo "== demo, Synthesis $synthesis$choices (log: $out.log)"
  if ! "$root/scripts/demo.sh" "${build_flag[@]}" "${args[@]}" >"$out.log" 2>&1; then
    echo "   the demo reported failed steps; see $out.log" >&2
    status=1
  fi
}
demo REFERENCE
demo ENHANCED
echo
python3 "$root/bench/enhanced_quality.py" "$work/reference" "$work/enhanced" || status=1

# speed MODE: viewsynth on the generated scene's run folder of MODE, both syntheses.
frame_loop() {  # frame_loop LOG FRAMES: (Total - Initialization) / FRAMES in ms
  awk -v f="$2" '/^Initialization:/ { i = $2 } /^Total:/ { t = $2 } END { printf "%.1f", 1000 * (t - i) / f }' "$1"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
if [ "$speed" = 1 ] && [[ " $datasets " == *" scene "* ]]; then
  echo
  echo "viewsynth frame-loop time per frame on the generated scene (ms, median of $runs runs; the"
  echo "one-thread runs pinned to one core)"
  echo
  printf '%-19s %-8s %10s %10s %7s\n' mode threads REFERENCE ENHANCED ratio
  pin=()
  command -v taskset >/dev/null && pin=(taskset -c 0)
  for mode in $modes; do
    dir=$work/reference/scene/$mode
    [ -f "$dir/viewsynth.cfg" ] || { echo "   no run folder $dir" >&2; status=1; continue; }
    frames=$(awk '$1 == "TotalNumberOfFrames" { print $2 }' "$dir/viewsynth.cfg")
    targets=$(awk '$1 ~ /^Target[0-9]$/ { print $1 }' "$dir/viewsynth.cfg")
    for threads in 1 all; do
      count=$([ "$threads" = all ] && echo 0 || echo "$threads")
      declare -A ms=()
      for synthesis in REFERENCE ENHANCED; do
        times=()
        for ((r = 0; r < runs; r++)); do
          overrides=(Synthesis=$synthesis NumberOfThreads=$count)
          for key in $targets; do overrides+=("$key=$work/speed_${synthesis}_${threads}_${key}.yuv"); done
          launch=()
          [ "$threads" = 1 ] && launch=("${pin[@]}")
          (cd "$dir" && "${launch[@]}" "$build/bin/viewsynth" viewsynth.cfg "${overrides[@]}") >"$work/speed.log" 2>&1 ||
            { echo "   viewsynth failed, see $work/speed.log" >&2; status=1; }
          times+=("$(frame_loop "$work/speed.log" "$frames")")
        done
        ms[$synthesis]=$(printf '%s\n' "${times[@]}" | median)
      done
      printf '%-19s %-8s %10s %10s %7s\n' "$mode" "$threads" "${ms[REFERENCE]}" "${ms[ENHANCED]}" \
        "$(awk -v a="${ms[ENHANCED]}" -v b="${ms[REFERENCE]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
      unset ms
    done
    for key in $targets; do
      if ! cmp -s "$work/speed_ENHANCED_1_$key.yuv" "$work/speed_ENHANCED_all_$key.yuv"; then
        echo "   $mode $key: ENHANCED at one thread and at every core differ" >&2
        status=1
      fi
    done
    rm -f "$work"/speed_*.yuv
  done
fi
exit $status
