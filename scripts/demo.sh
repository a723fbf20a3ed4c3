#!/usr/bin/env bash
# The main job: installs what is missing, builds, runs depthpack -> residualpack -> viewsynth
# on the bundled Middlebury scenes and on a generated scene, and reports quality and cost.
# scripts/demo.sh --help lists the options.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TEMPLATES=$ROOT/demo
. "$ROOT/scripts/demo/chain.sh"
. "$ROOT/scripts/demo/modes.sh"
. "$ROOT/scripts/demo/datasets.sh"
. "$ROOT/scripts/demo/previews.sh"
. "$ROOT/scripts/demo/codec.sh"
. "$ROOT/scripts/demo/outputs.sh"
. "$ROOT/scripts/demo/plots.sh"

# The modes for --help: those of the build folder's programs, or a note before the first build.
help_modes() {
  (load_mode_table "$BUILD/bin" 2>/dev/null && all_modes) || echo "every mode (listed once built)"
}

usage() {
  cat <<EOF
Usage: scripts/demo.sh [options]
Runs depthpack -> residualpack -> viewsynth on the two Middlebury 2005 scenes in
data/ (Moebius and Reindeer, one frame each), on a generated mkscene sequence, or
on sequences of your own (--dataset), then prints PSNR of every synthesized view
that has a ground truth, the time per frame of each program and the bytes per
frame of DepthBind and ResidualsBind, and writes PNG previews. Installs the
missing Debian packages (scripts/deps.sh) and builds the project
(scripts/build.sh) first.

Options (value after a blank or '='):
  --modes LIST      residualpack/viewsynth modes, separated by commas or blanks, or "all"
                    (default "$DEFAULT_MODES"; all: $(help_modes))
                    depthpack runs in the matching mode (QUARTER_L from QUARTER, ...)
  --frames N        frames of the generated scene (default 10)
  --size WxH        picture size of the generated scene, multiples of 4 (default 1024x768)
  --datasets LIST   bundled datasets by name: those described in the data folder
                    (moebius, reindeer) and scene, the generated one (default all
                    three; with --dataset, none unless given)
  --dataset PATH    also a sequence of your own: its description (a JSON file, or a
                    folder holding dataset.json; README "Your own sequences"); checked
                    with every file it names before anything is written; repeatable
  --codec           also send View2, DepthBind and ResidualsBind through x265 and ffmpeg
                    at each QP and run viewsynth on the decoded files (installs x265,
                    ffmpeg and gnuplot when missing); prints a rate-quality table and
                    plots it
  --qps LIST        QPs of the codec round trip (default "22 27 32 37")
  --synthesis NAME  viewsynth's Synthesis key in every run: REFERENCE or ENHANCED (default: the
                    key left out, which is REFERENCE)
  --merge-median N  depthpack's MergeMedian key in every run: 5, 3 or 1 (default: the key left
                    out, which is 5)
  --merge-rule RULE depthpack's MergeRule key in every run: MEDIAN or NEAREST (default: the
                    key left out, which is MEDIAN)
  --mask-dilation N residualpack's MaskDilation key in every run: 0 to 8 (default: the key
                    left out, which is 8)
  --bd-reference MODE
                    with --codec, the mode every other mode is compared with in the
                    BD-rate table, per dataset (default QUARTER_ODD_L; skipped with a
                    note when that mode was not run)
  --out DIR         output folder (default out/demo under the project root); a run first
                    removes what the run before left there (the generated scene stays);
                    a folder with files the demo did not write is refused
  --build DIR       build folder with bin/ (default build under the project root)
  --data DIR        the sample data folder (default data under the project root)
  --skip-build      use the programs already built in the build folder
  --help            this text

Paths must not contain blanks or '#' (the programs' configuration values are single words).
EOF
}

MODES=$DEFAULT_MODES
SCENE_FRAMES=10
SCENE_SIZE=1024x768
DATASETS="moebius reindeer scene"
DATASETS_GIVEN=0
DATASET_PATHS=()
CODEC=0
QPS="22 27 32 37"
BD_REFERENCE=QUARTER_ODD_L
SYNTHESIS=
MERGE_MEDIAN=
MASK_DILATION=
MERGE_RULE=
OUT=$ROOT/out/demo
BUILD=$ROOT/build
DATA_DIR=$ROOT/data
SKIP_BUILD=0

while [ $# -gt 0 ]; do
  option=$1
  value=
  case $option in
    --help|-h|--codec|--skip-build) shift ;;
    --modes=*|--frames=*|--size=*|--datasets=*|--dataset=*|--qps=*|--bd-reference=*|--synthesis=*|--merge-median=*|--merge-rule=*|--mask-dilation=*|--out=*|--build=*|--data=*)
      value=${option#*=}; option=${option%%=*}; shift ;;
    --modes|--frames|--size|--datasets|--dataset|--qps|--bd-reference|--synthesis|--merge-median|--merge-rule|--mask-dilation|--out|--build|--data)
      [ $# -ge 2 ] || die "$option needs a value (see --help)"
      value=$2; shift 2 ;;
    *) die "unknown argument '$option' (see --help)" ;;
  esac
  case $option in
    --help|-h) usage; exit 0 ;;
    --modes) MODES=${value//,/ } ;;
    --frames) SCENE_FRAMES=$value ;;
    --size) SCENE_SIZE=$value ;;
    --datasets) DATASETS=${value//,/ } DATASETS_GIVEN=1 ;;
    --dataset)
      [ -n "$value" ] || die "--dataset needs a description file or folder"
      DATASET_PATHS+=("$value") ;;
    --codec) CODEC=1 ;;
    --qps) QPS=${value//,/ } ;;
    --bd-reference) BD_REFERENCE=$value ;;
    --synthesis) SYNTHESIS=$value ;;
    --merge-median) MERGE_MEDIAN=$value ;;
    --mask-dilation) MASK_DILATION=$value ;;
    --merge-rule) MERGE_RULE=$value ;;
    --out) OUT=$value ;;
    --build) BUILD=$value ;;
    --data) DATA_DIR=$value ;;
    --skip-build) SKIP_BUILD=1 ;;
  esac
done

case $SYNTHESIS in ""|REFERENCE|ENHANCED) ;; *) die "--synthesis: '$SYNTHESIS' is neither REFERENCE nor ENHANCED" ;; esac
case $MERGE_MEDIAN in ""|5|3|1) ;; *) die "--merge-median: '$MERGE_MEDIAN' is not 5, 3 or 1" ;; esac
case $MERGE_RULE in ""|MEDIAN|NEAREST) ;; *) die "--merge-rule: '$MERGE_RULE' is neither MEDIAN nor NEAREST" ;; esac
case $MASK_DILATION in ""|[0-8]) ;; *) die "--mask-dilation: '$MASK_DILATION' is not 0 to 8" ;; esac
# The modes come from the programs' mode table (depthpack --list-modes in the build folder).
# Before the first build there is none yet: the checks that need it then follow the build.
check_modes() {
  [ "$MODES" = all ] && MODES=$(all_modes)
  for mode in $MODES; do
    mode_row "$mode" || die "unknown mode '$mode'; modes: $(all_modes)"
  done
  [ -n "${MODES// /}" ] || die "--modes names no mode"
  mode_row "$BD_REFERENCE" || die "--bd-reference: unknown mode '$BD_REFERENCE'; modes: $(all_modes)"
}
TABLE_LOADED=0
if [ "$SKIP_BUILD" = 1 ] || [ -x "$(realpath -m -- "$BUILD")/bin/depthpack" ]; then
  load_mode_table "$(realpath -m -- "$BUILD")/bin"
  TABLE_LOADED=1
  check_modes
fi
[[ $SCENE_FRAMES =~ ^[1-9][0-9]{0,3}$ ]] || die "--frames must be a number from 1 to 9999"
[[ $SCENE_SIZE =~ ^([1-9][0-9]{0,4})x([1-9][0-9]{0,4})$ ]] || die "--size must be WxH, e.g. 1024x768"
[ $((${SCENE_SIZE%x*} % 4)) -eq 0 ] && [ $((${SCENE_SIZE#*x} % 4)) -eq 0 ] ||
  die "--size: width and height must be multiples of 4 (the packed frames halve them and their chroma)"
for qp in $QPS; do
  [[ $qp =~ ^[0-9]+$ ]] && [ "$qp" -le 51 ] || die "--qps: '$qp' is no QP from 0 to 51"
done
# Own sequences alone unless --datasets names bundled ones too.
[ ${#DATASET_PATHS[@]} -gt 0 ] && [ "$DATASETS_GIVEN" = 0 ] && DATASETS=

# Every check comes before anything is created: a refused --out leaves no folder behind.
[ -n "$OUT" ] || die "--out needs a folder name"
OUT=$(realpath -m -- "$OUT")
BUILD=$(realpath -m -- "$BUILD")
BIN=$BUILD/bin
case $OUT in *[[:space:]#]*) die "the output folder '$OUT' holds a blank or '#'" ;; esac
case $OUT/ in "$ROOT"/) die "the output folder is the project root; give a folder of its own" ;; esac
if [ -d "$DATA_DIR" ]; then
  DATA_DIR=$(cd "$DATA_DIR" && pwd)
  case $OUT/ in "$DATA_DIR"/*) die "the output folder lies inside the read-only data folder" ;; esac
  case $DATA_DIR in *[[:space:]#]*) die "the data folder '$DATA_DIR' holds a blank or '#'" ;; esac
fi
# Every dataset's description and the files it names, checked before anything is written;
# from here on DATASETS holds the datasets' names.
if [ "$TABLE_LOADED" = 1 ]; then
  load_datasets
  check_out_folder
  read -r OUT_BYTES SCENE_BYTES <<<"$(estimate_output)"
else
  check_out_folder
fi

LINE_BUFFERED=
command -v stdbuf >/dev/null 2>&1 && LINE_BUFFERED="stdbuf -oL"

echo "== Packages"
# numpy and matplotlib draw the report page (scripts/report.py) after every run.
if [ "$CODEC" = 1 ]; then "$ROOT/scripts/deps.sh" x265 ffmpeg gnuplot-nox python3-numpy python3-matplotlib
else "$ROOT/scripts/deps.sh" python3-numpy python3-matplotlib; fi
if [ "$SKIP_BUILD" = 0 ]; then
  echo "== Building in $BUILD"
  "$ROOT/scripts/build.sh" "$BUILD"
fi
for program in depthpack residualpack viewsynth mkscene yuvpsnr yuvpng; do
  [ -x "$BIN/$program" ] || die "$BIN/$program is missing (build first, or check --build)"
done
if [ "$TABLE_LOADED" = 0 ]; then
  load_mode_table "$BIN"
  check_modes
  load_datasets
  read -r OUT_BYTES SCENE_BYTES <<<"$(estimate_output)"
fi

echo "== Output folder $OUT"
echo "    writes about $(human_size "$OUT_BYTES") of sequences$([ "$SCENE_BYTES" -gt 0 ] &&
  echo ", plus $(human_size "$SCENE_BYTES") for the generated scene (kept for the next run)")"
clear_out_folder

RESULTS_TSV=$OUT/results.tsv
RQ_TSV=$OUT/rate_quality.tsv
BD_TSV=$OUT/bd_rate.tsv
PREVIEWS=$OUT/previews
mkdir -p "$PREVIEWS"
# The tables' arithmetic runs in scripts/demotables.py; the interpreter is looked up once
# (python3 may be a wrapper script, slow to start for every row).
DEMO_PYTHON=$(python3 -c 'import sys; print(sys.executable)') || die "no python3 (scripts/deps.sh installs it)"
rm -rf "$BD_TSV" "$OUT/run.json" "$OUT/report.html" "$OUT/report" "$OUT/report.log"
tables header results >"$RESULTS_TSV"
[ "$CODEC" = 1 ] && tables header rate_quality >"$RQ_TSV"
FAILURES=0

frames_text() { if [ "$1" = 1 ]; then echo "1 frame"; else echo "$1 frames"; fi; }

# The generated scene is made again only when its options or mkscene changed.
make_scene() {
  local dir=$OUT/scene stamp
  stamp="size=$SCENE_SIZE frames=$SCENE_FRAMES baseline=$SCENE_BASELINE near=$SCENE_NEAR far=$SCENE_FAR seed=$SCENE_SEED $(cksum <"$BIN/mkscene")"
  if [ -f "$dir/.demo-stamp" ] && [ "$(cat "$dir/.demo-stamp")" = "$stamp" ]; then
    echo "    scene of $SCENE_SIZE, $(frames_text "$SCENE_FRAMES"): already in $dir"
    return
  fi
  rm -f "$dir/.demo-stamp"
  mkdir -p "$dir"
  printf '    mkscene        %s, %s ... ' "$SCENE_SIZE" "$(frames_text "$SCENE_FRAMES")"
  local start end
  start=$(date +%s.%N)
  "$BIN/mkscene" --out "$dir" --size "$SCENE_SIZE" --frames "$SCENE_FRAMES" \
    --baseline "$SCENE_BASELINE" --near "$SCENE_NEAR" --far "$SCENE_FAR" --seed "$SCENE_SEED" \
    --threads 4 >"$dir/mkscene.log" 2>&1 || { cat "$dir/mkscene.log"; die "mkscene failed"; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f s\n", b - a }'
  echo "$stamp" >"$dir/.demo-stamp"
}

# depthpack runs once per dataset and depthpack mode; later modes reuse its DepthBind.
declare -A DP_DONE DP_SPF
run_depthpack() {
  local dir=$OUT/$DS_NAME/depthpack_$M_DP key=$DS_NAME/$M_DP
  DEPTHBIND=$dir/depthbind.yuv
  if [ -n "${DP_DONE[$key]:-}" ]; then
    DP_SPEED=${DP_SPF[$key]}
    [ "${DP_DONE[$key]}" = ok ] || { RUN_STATUS=${DP_DONE[$key]}; return 1; }
    echo "    depthpack      $M_DP: DepthBind of the run before"
    return 0
  fi
  mkdir -p "$dir"
  local depths=(DEPTH1="$(ds_depth "$CAM1")" DEPTH2="$(ds_depth "$CAM2")" DEPTH3=)
  [ -n "$CAM3" ] && depths[2]=DEPTH3="$(ds_depth "$CAM3")"
  fill_config "$TEMPLATES/depthpack.cfg" "$dir/depthpack.cfg" DP_MODE="$M_DP" "${CFG_COMMON[@]}" \
    DP_VCAM1="$DP_VCAM1" DP_VCAM2="$DP_VCAM2" "${depths[@]}" DEPTHBIND="$DEPTHBIND" MERGE_MEDIAN="$MERGE_MEDIAN" \
    MERGE_RULE="$MERGE_RULE"
  local ok=0
  run_program depthpack depthpack "$dir/depthpack.cfg" "$dir/depthpack.log" || ok=1
  DP_DONE[$key]=$RUN_STATUS
  DP_SPF[$key]=$RUN_SPF
  DP_SPEED=$RUN_SPF
  return $ok
}

record_failure() {  # record_failure STATUS
  FAILURES=$((FAILURES + 1))
  tables failure-row --append "$RESULTS_TSV" --dataset "$DS_NAME" --mode "$MODE" "$1"
}

run_mode() {
  MODE=$1
  placement "$DS_NAME" "$MODE"
  common_values
  local rundir=$OUT/$DS_NAME/$MODE
  mkdir -p "$rundir"
  echo "  -- $DS_NAME $MODE (depthpack $M_DP; cameras $CAM1 $CAM2${CAM3:+ $CAM3})"

  DP_SPEED=-
  run_depthpack || { record_failure "$RUN_STATUS"; return; }

  local residuals=$rundir/residuals.yuv views=(VIEW1="$(ds_texture "$CAM1")" VIEW2="$(ds_texture "$CAM2")" VIEW3=)
  [ -n "$CAM3" ] && views[2]=VIEW3="$(ds_texture "$CAM3")"
  fill_config "$TEMPLATES/residualpack.cfg" "$rundir/residualpack.cfg" MODE="$MODE" "${CFG_COMMON[@]}" \
    RP_VCAM1="$RP_VCAM1" RP_VCAM2="$RP_VCAM2" ADD1="$ADD1" ADD2="$ADD2" ADD3="$ADD3" ADD4="$ADD4" \
    "${views[@]}" DEPTHBIND="$DEPTHBIND" RESIDUALSBIND="$residuals" MASK_DILATION="$MASK_DILATION"
  run_program residualpack residualpack "$rundir/residualpack.cfg" "$rundir/residualpack.log" ||
    { record_failure "$RUN_STATUS"; return; }
  local rp_speed=$RUN_SPF

  viewsynth_config "$rundir/viewsynth.cfg" "$(ds_texture "$CAM2")" "$DEPTHBIND" "$residuals" "$rundir"
  run_program viewsynth viewsynth "$rundir/viewsynth.cfg" "$rundir/viewsynth.log" ||
    { record_failure "$RUN_STATUS"; return; }
  local vs_speed=$RUN_SPF

  # One results.tsv row per measured target (a row without a value counts as a failed step).
  local measures k camera kind y yuv ssim_y ssim_yuv ivpsnr view2_y rows=() failed
  measures=$(measure_targets "$rundir" "$(frame_table "$rundir")")
  while read -r k camera kind y yuv ssim_y ssim_yuv ivpsnr; do
    [ -n "$k" ] || continue
    read -r view2_y _ <<<"$(psnr "${DS_W}x$DS_H" "$(ds_texture "$CAM2")" "$(ds_texture "$camera")" "$DS_FRAMES")"
    rows+=("$k $camera $kind $y $yuv $view2_y $ssim_y $ssim_yuv $ivpsnr")
  done <<<"$measures"
  failed=$(printf '%s\n' ${rows[@]+"${rows[@]}"} | tables results-rows --append "$RESULTS_TSV" \
    --dataset "$DS_NAME" --mode "$MODE" --seconds "$DP_SPEED" "$rp_speed" "$vs_speed" --frames "$DS_FRAMES" \
    --depthbind "$DEPTHBIND" --residuals "$residuals")
  FAILURES=$((FAILURES + failed))

  local db_size rb_size
  db_size=$(depthbind_size "$M_DP" "$DS_W" "$DS_H")
  rb_size=$(residualsbind_size "$residuals" "$DS_FRAMES" "$DS_W" "$DS_H")
  preview_packed "$PREVIEWS/${DS_NAME}_${MODE}_packed.png" "$DEPTHBIND" "$db_size" "$residuals" "$rb_size" ||
    echo "    (preview of the packed frames failed)"
  preview_targets "$PREVIEWS/${DS_NAME}_${MODE}_targets.png" "$rundir" "$measures" ||
    echo "    (preview of the targets failed)"

  if [ "$CODEC" = 1 ]; then
    codec_round_trip "$rundir" "$(ds_texture "$CAM2")" "$DEPTHBIND" "$db_size" "$residuals" "$rb_size" "$measures"
  fi
}

for ds in $DATASETS; do
  echo "== $ds"
  dataset_load "$ds"
  if [ "$ds" = scene ]; then
    make_scene
    describe_scene
  else
    mkdir -p "$OUT/$ds"
    : >"$OUT/$ds/.demo-dataset"
    prepare_dataset
  fi
  placement "$ds" "$DS_PREVIEW_MODE"
  preview_inputs "$PREVIEWS/${ds}_inputs.png" || echo "    (preview of the inputs failed)"
  for mode in $MODES; do
    run_mode "$mode"
    describe_outputs "$OUT/$ds/$MODE" "$OUT/$ds/depthpack_$M_DP"
  done
done

print_results() {
  echo
  echo "Quality against the ground truth, means over the frames (PSNR in dB, YUV = (6 Y + U + V) / 8;"
  echo "SSIM Y and YUV, the same weights; IV-PSNR in dB; 'View2 as is' = PSNR Y of the centre view"
  echo "unwarped against the same ground truth) and cost (seconds per frame of each program, raw"
  echo "bytes per frame of DepthBind and ResidualsBind):"
  echo
  tables print results "$RESULTS_TSV"
}

print_rate_quality() {
  echo
  echo "Rate and quality after x265 (QP as given) and ffmpeg: kbit per frame of each stream,"
  echo "mean PSNR, SSIM and IV-PSNR of the synthesized views over the targets with held-out or"
  echo "rendered ground truth ('raw': the uncoded files; the sum is that of the streams' bytes, so"
  echo "it can differ by 0.1 from the sum of the rounded columns):"
  echo
  tables print rate_quality "$RQ_TSV"
}

# print_bd_rate: per dataset, the Bjontegaard deltas of every mode's curve against the curve of
# $BD_REFERENCE (scripts/bdrate.py), into $BD_TSV. A refused or flagged figure is a note in the
# table, not a failed step.
print_bd_rate() {
  local qps rc=0
  read -r -a qps <<<"$QPS"
  echo
  if [ ${#qps[@]} -lt 4 ]; then
    echo "BD-rate: needs at least 4 QPs (--qps), skipped"
    return
  fi
  echo "BD-rate against $BD_REFERENCE, per dataset: Bjontegaard deltas of the curves PSNR Y, then"
  echo "IV-PSNR, over log kbit per frame (piecewise cubic, over the part of the quality or rate range"
  echo "both curves cover); BD-rate < 0: fewer bits than $BD_REFERENCE for the same quality, BD-PSNR"
  echo "or BD-IVPSNR > 0: better quality for the same bits; overlap: the share of the smaller range"
  echo "both cover:"
  echo
  # The quality columns are those of demotables.BD_QUALITIES, which scripts/demomatrix.py uses.
  "$DEMO_PYTHON" -S "$ROOT/scripts/bdrate.py" "$RQ_TSV" --reference "$BD_REFERENCE" --quality Y,IVPSNR \
    --out "$BD_TSV" || rc=$?
  [ "$rc" -le 1 ] || echo "(the BD-rate table failed)"
}

print_results
if [ "$CODEC" = 1 ]; then
  print_rate_quality
  print_bd_rate
  plot_rate_quality "$RQ_TSV" "$PREVIEWS/rate_quality.png" ||
    echo "(the rate-quality plot failed; see $PREVIEWS/rate_quality.png.log)"
  scene_runs=()
  for mode in $MODES; do
    [ -f "$OUT/scene/$mode/frame_psnr.tsv" ] && scene_runs+=("$OUT/scene/$mode")
  done
  if [ ${#scene_runs[@]} -gt 0 ]; then
    DS_FRAMES_SCENE=$SCENE_FRAMES plot_frame_psnr "$PREVIEWS/scene_frame_psnr.png" "${scene_runs[@]}" ||
      echo "(the per-frame PSNR plot failed; see $PREVIEWS/scene_frame_psnr.png.log)"
  fi
fi
echo
echo "Outputs:  $OUT  (tables: results.tsv$([ "$CODEC" = 1 ] && echo ", rate_quality.tsv")$([ -f "$BD_TSV" ] &&
  echo ", bd_rate.tsv"))"
echo "Previews: $PREVIEWS"

# json_string TEXT: TEXT as a JSON string.
json_string() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }

# write_run_json: the run's settings and, per dataset, the picture size and the ground truth
# file of each camera a target is measured at, per mode, for scripts/report.py.
write_run_json() {
  local ds mode camera sep dsep msep list datasets
  # The datasets of the run, in the order of results.tsv (loading the generated scene resets DATASETS).
  datasets=$(awk -F '\t' 'NR > 1 && !seen[$1]++ { print $1 }' "$RESULTS_TSV")
  {
    printf '{"modes": [%s],\n' "$(for mode in $MODES; do json_string "$mode"; echo -n ,; done | sed 's/,$//')"
    printf ' "datasets": [%s],\n' "$(for ds in $datasets; do json_string "$ds"; echo -n ,; done | sed 's/,$//')"
    printf ' "qps": [%s], "codec": %s, "bd_reference": %s,\n' "$(echo $QPS | tr ' ' ,)" \
      "$([ "$CODEC" = 1 ] && echo true || echo false)" "$(json_string "$BD_REFERENCE")"
    printf ' "frames": %s, "size": "%s", "build": %s, "threads": %s,\n' "$SCENE_FRAMES" "$SCENE_SIZE" \
      "$(json_string "$BUILD")" "$(nproc)"
    printf ' "sequences": {'
    dsep=
    for ds in $datasets; do
      dataset_load "$ds"
      printf '%s\n  %s: {"width": %s, "height": %s, "frames": %s, "truths": {' "$dsep" "$(json_string "$ds")" \
        "$DS_W" "$DS_H" "$DS_FRAMES"
      msep=
      for mode in $MODES; do
        placement "$ds" "$mode"
        printf '%s%s: {' "$msep" "$(json_string "$mode")"
        sep=
        list=$(awk -F '\t' -v d="$ds" -v m="$mode" 'NR > 1 && $1 == d && $2 == m && $4 != "" { print $4 }' "$RESULTS_TSV")
        for camera in $list; do
          [ -n "$(ds_texture "$camera")" ] || continue
          printf '%s%s: %s' "$sep" "$(json_string "$camera")" "$(json_string "$(ds_texture "$camera")")"
          sep=", "
        done
        printf '}'
        msep=", "
      done
      printf '}}'
      dsep=,
    done
    printf '}}\n'
  } >"$OUT/run.json"
}

# The report page (scripts/report.py) needs numpy and matplotlib; the python3 on PATH may lack
# them where Debian's /usr/bin/python3 has them.
report_python() {
  local py
  for py in "$DEMO_PYTHON" /usr/bin/python3; do
    "$py" -c 'import numpy, matplotlib' 2>/dev/null && { echo "$py"; return 0; }
  done
  return 1
}
if write_run_json && REPORT_PYTHON=$(report_python) &&
  "$REPORT_PYTHON" "$ROOT/scripts/report.py" "$OUT" >"$OUT/report.log" 2>&1; then
  rm -f "$OUT/report.log"
  echo "Report: file://$OUT/report.html"
else
  echo "(the report page failed; see $OUT/report.log)"
fi
if [ "$FAILURES" -gt 0 ]; then
  echo "demo: $FAILURES step(s) failed; see the logs in the run folders" >&2
  exit 1
fi
