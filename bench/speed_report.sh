#!/usr/bin/env bash
# Speed report of the three programs on a generated sequence:
#   bench/speed_report.sh [--build DIR] [--frames N] [--runs N] [--size WxH | --sizes "WxH ..." | --large]
#                         [--threads "1 2 4 8 all"] [--modes "QUARTER_ODD_L ..."] [--work DIR]
#                         [--baseline OTHER_BUILD] [--instructions N]
# For every picture size, program and mode (residualpack/viewsynth modes;
# depthpack runs the mode that feeds them) and every thread count it runs the
# program --runs times and prints the median of the frame-loop wall time (the
# program's Total line minus its Initialization line) per frame, per
# synthesized view (viewsynth), frames per second, parallel efficiency
# against the one-thread run, the median Initialization time (pictures,
# warpers and their geometry; the pictures' pages are mapped by the first
# frames that write them, in the frame loop, except viewsynth's with several
# frames in flight, mapped here), the median Total line (the
# whole run, start-up included), the processor time of the whole run per frame
# (user + system, all threads: the cost of running in parallel, and less
# dependent on the machine's load than wall time) and the peak resident
# memory. The default of 30 frames keeps several rounds of frames in flight
# after the first: with 10 frames an all-cores run is mostly the filling and
# draining of its frames in flight. --large reports 1920x1080 and 3840x2160
# at one thread and all cores, 12 frames (unless --frames, --threads say
# otherwise): large sequences take gigabytes (about 0.4 GB a frame at
# 3840x2160 for the scene and one run's outputs), so only the first thread
# count's outputs are kept for the comparison. The one-thread run is pinned to
# one core (taskset); the others run with NumberOfThreads=N on whatever cores
# are free ("all" passes 0, every core). Every run's outputs are compared with
# the first thread count's; a difference is reported and makes the exit status
# 1. With --baseline the programs of another build run in turn with these on
# the same inputs: their median frame-loop time, the speed-up against it,
# their median Total and a byte comparison of their outputs join each row.
# With --instructions N a second table per size gives the instructions of one
# frame on one thread (N frames, one run each, the baseline's too): per frame,
# per source pixel and, for viewsynth, per pixel and view. They are counted
# with perf stat where the machine counts instructions (the difference of an
# N-frame and a one-frame run), else with callgrind over the frame loop (about
# fifty times slower; valgrind runs no AVX-512, so the programs then run their
# AVX2 kernels).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
frames=
runs=5
sizes=1024x768
instructionFrames=0
threads=
large=false
modes="QUARTER_ODD_L"
work=
baseline=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --size|--sizes) sizes=$2; shift 2 ;;
    --large) large=true; sizes="1920x1080 3840x2160"; shift ;;
    --threads) threads=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --instructions) instructionFrames=$2; shift 2 ;;
    -h|--help) sed -n '2,37p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if $large; then
  : "${frames:=12}" "${threads:=1 all}"
else
  : "${frames:=30}" "${threads:=1 2 4 8 all}"
fi
build=$(cd "$build" && pwd)
[ -z "$baseline" ] || baseline=$(cd "$baseline" && pwd)
keepWork=$work
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
cores=$(nproc)
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)

# One size at a time, each in a folder of its own.
sizeFolder() { echo "$work/$1"; }
makeScene() {
  local size=$1
  mkdir -p "$(sizeFolder "$size")"
  cd "$(sizeFolder "$size")"
  rm -f done.txt
  if [ ! -f view2.yuv ] || [ "$(cat scene.key 2>/dev/null)" != "$size $frames" ]; then
    "$build/bin/mkscene" --out . --size "$size" --frames "$frames" --threads 4 >/dev/null
    echo "$size $frames" >scene.key
  fi
}

# The configurations mkscene wrote name the depthpack mode that feeds a mode
# (its DepthBind file) and the targets of the mode.
depthModeOf() { sed -n 's/^DepthBind depthbind_\(.*\)\.yuv$/\1/p' "residualpack_$1.cfg"; }
targetsOf() { sed -n 's/^Target\([0-9]\) .*/\1/p' "viewsynth_$1.cfg" | tr '\n' ' '; }

status=0
header="program      mode                threads  ms/frame   ms/view frames/s   eff. init ms total s cpu ms/f   peak MB"
[ -n "$baseline" ] && header="$header  baseline  speed-up base total"
echo "$header bytes"
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One timed run: $1 bin folder, $2 program, $3 threads, then the program's
# arguments. Prints "ms-per-frame peak-KB init-seconds cpu-ms-per-frame total-seconds".
timed() {
  local bin=$1 program=$2 n=$3
  shift 3
  local prefix=()
  [ "$n" = 1 ] && prefix=("${pin[@]}")
  /usr/bin/time -f "%M %U %S" -o time.txt "${prefix[@]}" "$bin/$program" "$@" "NumberOfThreads=$n" >run.log
  local total init
  total=$(sed -n 's/^Total: \([0-9.]*\) sec$/\1/p' run.log)
  init=$(sed -n 's/^Initialization: \([0-9.]*\) sec$/\1/p' run.log)
  # A failed run makes time(1) write a status line first: the figures are on the last line.
  read -r k user sys < <(tail -n 1 time.txt)
  awk -v t="$total" -v i="$init" -v f="$frames" -v k="$k" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%.3f %d %.3f %.1f %.3f\n", (t - i) * 1000 / f, k, i, (u + s) * 1000 / f, t }'
}
# One program in one mode: run() prints the table rows. $1 program, $2 mode,
# $3 config, $4 output keys (Key=file) as a string, $5 views per frame (0: none).
run() {
  local program=$1 mode=$2 config=$3 outputs=$4 views=$5
  local first t1=
  first=$(echo $threads | cut -d' ' -f1)
  for t in $threads; do
    local n=$t
    [ "$t" = all ] && n=0
    local dir="out_${program}_${mode}_$t" baseDir="base_${program}_${mode}_$t"
    mkdir -p "$dir" "$baseDir"
    local overrides=() baseOverrides=() key
    for key in $outputs; do
      overrides+=("${key%%=*}=$dir/${key#*=}")
      baseOverrides+=("${key%%=*}=$baseDir/${key#*=}")
    done
    local times=() peaks=() inits=() cpus=() totals=() baseTimes=() baseTotals=() result fields
    # With a baseline the two builds run in turn, so that both see the same load.
    for ((r = 0; r < runs; ++r)); do
      result=$(timed "$build/bin" "$program" "$n" "$config" "${overrides[@]}")
      read -r -a fields <<<"$result"
      times+=("${fields[0]}")
      peaks+=("${fields[1]}")
      inits+=("${fields[2]}")
      cpus+=("${fields[3]}")
      totals+=("${fields[4]}")
      if [ -n "$baseline" ]; then
        result=$(timed "$baseline/bin" "$program" "$n" "$config" "${baseOverrides[@]}")
        read -r -a fields <<<"$result"
        baseTimes+=("${fields[0]}")
        baseTotals+=("${fields[4]}")
      fi
    done
    local med peak init cpu total baseMed= baseTotal=
    med=$(printf '%s\n' "${times[@]}" | median)
    init=$(printf '%s\n' "${inits[@]}" | median)
    cpu=$(printf '%s\n' "${cpus[@]}" | median)
    total=$(printf '%s\n' "${totals[@]}" | median)
    peak=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1)
    if [ -n "$baseline" ]; then
      baseMed=$(printf '%s\n' "${baseTimes[@]}" | median)
      baseTotal=$(printf '%s\n' "${baseTotals[@]}" | median)
    fi
    [ -z "$t1" ] && t1=$med
    local used=$n
    [ "$n" = 0 ] && used=$cores
    local same=identical
    for key in $outputs; do
      if [ "$t" != "$first" ]; then
        cmp -s "$dir/${key#*=}" "out_${program}_${mode}_$first/${key#*=}" || same=DIFFERENT
      fi
      if [ -n "$baseline" ]; then
        cmp -s "$dir/${key#*=}" "$baseDir/${key#*=}" || same=DIFFERENT
      fi
    done
    [ "$same" = identical ] || status=1
    # Only the first thread count's outputs are compared with later: the others go.
    rm -rf "$baseDir"
    [ "$t" = "$first" ] || rm -rf "$dir"
    local perView=-
    [ "$views" -gt 0 ] && perView=$(awk -v m="$med" -v v="$views" 'BEGIN { printf "%.1f", m / v }')
    awk -v p="$program" -v mo="$mode" -v t="$t" -v m="$med" -v pv="$perView" -v t1="$t1" -v u="$used" \
      -v k="$peak" -v s="$same" -v b="$baseMed" -v ini="$init" -v c="$cpu" -v tot="$total" -v bt="$baseTotal" 'BEGIN {
        fps = m > 0 ? 1000 / m : 0; eff = m > 0 ? t1 / m / u : 0
        printf "%-12s %-19s %7s %9.1f %9s %8.1f %5.0f%% %7.0f %7.2f %9.1f %9.1f", p, mo, t, m, pv, fps, 100 * eff, 1000 * ini, tot, c, k / 1024
        if (b != "") printf " %9.1f %8.2fx %10.2f", b, (m > 0 ? b / m : 0), bt
        printf " %s\n", s }'
  done
}

# The instructions of one frame on one thread: "instructions-per-frame counter"
# for $1 bin folder, $2 program, then its arguments; empty when they cannot be counted.
counter=
if [ "$instructionFrames" -gt 0 ]; then
  if perf stat -x, -e instructions true 2>&1 >/dev/null | grep -q '^[0-9]'; then
    counter=perf
  elif command -v valgrind >/dev/null; then
    counter=callgrind
  else
    echo "--instructions: neither perf stat nor valgrind can count instructions here" >&2
  fi
fi
instructionsOf() {
  local bin=$1 program=$2
  shift 2
  local n=$instructionFrames
  if [ "$counter" = perf ]; then
    local many one
    many=$(perf stat -x, -e instructions "$bin/$program" "$@" NumberOfThreads=1 TotalNumberOfFrames="$n" 2>&1 >/dev/null |
      sed -n 's/^\([0-9]*\),.*instructions.*/\1/p')
    one=$(perf stat -x, -e instructions "$bin/$program" "$@" NumberOfThreads=1 TotalNumberOfFrames=1 2>&1 >/dev/null |
      sed -n 's/^\([0-9]*\),.*instructions.*/\1/p')
    [ -n "$many" ] && [ -n "$one" ] && [ "$n" -gt 1 ] &&
      awk -v a="$many" -v b="$one" -v n="$n" 'BEGIN { printf "%.0f\n", (a - b) / (n - 1) }'
  elif [ "$counter" = callgrind ]; then
    local collected
    collected=$(valgrind --tool=callgrind --dump-instr=no --toggle-collect='*FrameLoop::Run*' \
      --callgrind-out-file=callgrind.out "$bin/$program" "$@" NumberOfThreads=1 TotalNumberOfFrames="$n" 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    rm -f callgrind.out
    [ -n "$collected" ] && awk -v c="$collected" -v n="$n" 'BEGIN { printf "%.0f\n", c / n }'
  fi
  return 0
}
instructionRows=()
# One program's row of the instruction table: $1 program, $2 mode, $3 config,
# $4 output keys as for run(), $5 views per frame (0: none).
countInstructions() {
  [ -n "$counter" ] || return 0
  local program=$1 mode=$2 config=$3 outputs=$4 views=$5 key
  mkdir -p instructions
  local overrides=()
  for key in $outputs; do overrides+=("${key%%=*}=instructions/${key#*=}"); done
  local ours base=
  ours=$(instructionsOf "$build/bin" "$program" "$config" "${overrides[@]}")
  [ -n "$baseline" ] && base=$(instructionsOf "$baseline/bin" "$program" "$config" "${overrides[@]}")
  instructionRows+=("$(awk -v p="$program" -v mo="$mode" -v i="$ours" -v b="$base" -v px="$pixels" -v v="$views" 'BEGIN {
    line = sprintf("%-12s %-19s %13.0f %9.1f", p, mo, i, i / px)
    line = line sprintf(" %11s", v > 0 ? sprintf("%.1f", i / px / v) : "-")
    if (b != "") {
      line = line sprintf(" %13.0f %9.1f %11s %7.2fx", b, b / px, v > 0 ? sprintf("%.1f", b / px / v) : "-", i > 0 ? b / i : 0)
    }
    print line }')")
}

for size in $sizes; do
  makeScene "$size"
  pixels=$(echo "$size" | awk -Fx '{ print $1 * $2 }')
  instructionRows=()
  echo "$size"
  for mode in $modes; do
    depthMode=$(depthModeOf "$mode")
    if ! grep -q "^depthpack $depthMode$" done.txt 2>/dev/null; then
      run depthpack "$depthMode" "depthpack_$depthMode.cfg" \
        "DepthBind=depthbind_$depthMode.yuv" 0
      countInstructions depthpack "$depthMode" "depthpack_$depthMode.cfg" "DepthBind=depthbind_$depthMode.yuv" 0
      echo "depthpack $depthMode" >>done.txt
    fi
    # The next programs read the one-thread run's outputs.
    first=$(echo $threads | cut -d' ' -f1)
    cp "out_depthpack_${depthMode}_$first/depthbind_$depthMode.yuv" .
    run residualpack "$mode" "residualpack_$mode.cfg" "ResidualsBind=residuals_$mode.yuv" 0
    countInstructions residualpack "$mode" "residualpack_$mode.cfg" "ResidualsBind=residuals_$mode.yuv" 0
    cp "out_residualpack_${mode}_$first/residuals_$mode.yuv" .
    keys=
    for k in $(targetsOf "$mode"); do keys="$keys Target$k=synth_${mode}_$k.yuv"; done
    run viewsynth "$mode" "viewsynth_$mode.cfg" "$keys" "$(targetsOf "$mode" | wc -w)"
    countInstructions viewsynth "$mode" "viewsynth_$mode.cfg" "$keys" "$(targetsOf "$mode" | wc -w)"
  done
  echo "($frames frames of $size, median of $runs runs; threads 1 pinned to one core; $cores cores;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg))"
  if [ ${#instructionRows[@]} -gt 0 ]; then
    echo
    header="program      mode                instr/frame  instr/px instr/px/view"
    [ -n "$baseline" ] && header="$header baseline i/f  base i/px base i/px/v   fewer"
    echo "$header"
    printf '%s\n' "${instructionRows[@]}"
    note="(one thread, $instructionFrames frames of $size, counted with $counter"
    [ "$counter" = callgrind ] && note="$note over the frame loop; valgrind runs the AVX2 kernels, not AVX-512"
    echo "$note)"
  fi
  cd "$work"
  # A temporary folder keeps one size at a time.
  [ -n "$keepWork" ] || rm -rf "$(sizeFolder "$size")"
done
exit $status
