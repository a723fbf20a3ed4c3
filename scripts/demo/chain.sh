# Running the programs of the chain and measuring their outputs (sourced by scripts/demo.sh).

die() { echo "demo: $*" >&2; exit 1; }

# tables COMMAND ...: the demo's table arithmetic and formatting (scripts/demotables.py).
# DEMO_PYTHON is the interpreter itself (scripts/demo.sh resolves it once the packages are in);
# -S skips the site set-up, which the standard-library module does not need.
tables() { "${DEMO_PYTHON:-python3}" -S "$ROOT/scripts/demotables.py" "$@"; }

# fill_config TEMPLATE OUTPUT NAME=VALUE ...: replaces every @NAME@ of the template and drops
# the key lines left without a value, so keys a mode does not use stay out of the file.
fill_config() {
  local template=$1 output=$2 pair name value
  shift 2
  local script=()
  for pair in "$@"; do
    name=${pair%%=*}
    value=${pair#*=}
    value=${value//\\/\\\\}
    value=${value//&/\\&}
    value=${value//|/\\|}
    script+=(-e "s|@${name}@|${value}|g")
  done
  sed "${script[@]}" "$template" | sed -e '/^[A-Za-z0-9]\{1,\}[[:space:]]*$/d' >"$output"
  local unfilled
  unfilled=$(grep -v '^#' "$output" | grep -o '@[A-Z0-9_]*@' | head -n 1 || true)
  [ -z "$unfilled" ] || die "$output: no value for $unfilled"
}

# run_program LABEL PROGRAM CONFIG LOG: runs one program, printing a dot per finished frame.
# Sets RUN_SPF (mean seconds per frame from the program's timing lines) and RUN_STATUS
# ("ok" or the reason it failed); returns 0 only when the run succeeded.
run_program() {
  local label=$1 program=$2 config=$3 log=$4 rc
  printf '    %-14s' "$label"
  set +e
  (cd "$(dirname "$config")" && exec $LINE_BUFFERED "$BIN/$program" "$config") 2>&1 | tee "$log" |
    while IFS= read -r line; do
      case $line in *'->End ('*) printf '.' ;; esac
    done
  rc=${PIPESTATUS[0]}
  set -e
  RUN_SPF=$(tables mean-seconds "$log")
  if [ "$rc" -ne 0 ]; then
    [ "$rc" -gt 127 ] && rc=$((rc - 256))
    RUN_STATUS="$program exit $rc"
  elif grep -q 'QRJ: Data files: EOF.' "$log"; then
    RUN_STATUS="$program stopped early"
  else
    RUN_STATUS=ok
  fi
  if [ "$RUN_STATUS" = ok ]; then
    printf ' %s s/frame\n' "$RUN_SPF"
    return 0
  fi
  printf ' FAILED (%s), last lines of %s:\n' "$RUN_STATUS" "$log"
  tail -n 5 "$log" | sed 's/^/        /'
  return 1
}

# psnr SIZE A B [FRAMES]: prints "Y YUV", the means over the frames as yuvpsnr gives them
# (unrounded, or inf), or "- -" when yuvpsnr fails. Tables round them when they print. The
# targets are measured by measure_targets; this plain PSNR is for the View2 comparison.
psnr() {
  local frames=() first y yuv found="- -"
  [ -n "${4:-}" ] && frames=(--frames "$4")
  while read -r first y _ _ yuv _; do
    [ "$first" = mean ] && found="$y $yuv"
  done < <("$BIN/yuvpsnr" --size "$1" "${frames[@]}" "$2" "$3" 2>/dev/null)
  echo "$found"
}

# dB VALUE: a PSNR rounded to 2 decimals for a table; inf and "-" stay as they are.
dB() {
  case $1 in
    inf|-) echo "$1" ;;
    *) tables db "$1" ;;
  esac
}

# The configuration values every program of one run shares.
common_values() {
  CFG_COMMON=(WIDTH="$DS_W" HEIGHT="$DS_H" FRAMES="$DS_FRAMES"
    CAMERA_FILE="$DS_CAMERA_FILE" CAM1="$CAM1" CAM2="$CAM2" CAM3="$CAM3")
  range_values  # the depth ranges of the dataset's cameras (scripts/demo/datasets.sh)
}

# Target numbers of the current placement (1-4, and 6-9 when there is a right camera).
target_numbers() {
  if [ -n "$CAM3" ]; then echo 1 2 3 4 6 7 8 9; else echo 1 2 3 4; fi
}

target_camera() { local v=T$1; echo "${!v}"; }

# Kind of ground truth at a camera: input (a view the packers read), held-out (a real
# picture no program reads), rendered (the generated scene), none.
truth_kind() {
  local camera=$1
  [ -n "$(ds_texture "$camera")" ] || { echo none; return; }
  if [ "$camera" = "$CAM1" ] || [ "$camera" = "$CAM2" ] || [ "$camera" = "$CAM3" ]; then
    echo input
  elif [ "$DS_REAL" = 1 ]; then
    echo held-out
  else
    echo rendered
  fi
}

# viewsynth_config CONFIG VIEW2 DEPTHBIND RESIDUALSBIND OUTDIR: the decoder's configuration,
# writing target<k>.yuv into OUTDIR.
viewsynth_config() {
  local config=$1 view2=$2 depthbind=$3 residuals=$4 outdir=$5 k values=()
  for k in 1 2 3 4 6 7 8 9; do
    values+=(T$k="$(target_camera $k)")
    if [ -n "$(target_camera $k)" ]; then
      values+=(OUT$k="$outdir/target$k.yuv")
    else
      values+=(OUT$k=)
    fi
  done
  fill_config "$TEMPLATES/viewsynth.cfg" "$config" MODE="$MODE" "${CFG_COMMON[@]}" \
    VIEW2="$view2" DEPTHBIND="$depthbind" RESIDUALSBIND="$residuals" SYNTHESIS="${SYNTHESIS:-}" "${values[@]}"
}

# measure_targets OUTDIR [FRAME_TSV]: prints one line per target with ground truth,
# "k camera kind Y YUV SSIM_Y SSIM_YUV IVPSNR", the means over all frames against the ground
# truth as yuvpsnr --table gives them (unrounded, inf or n/a), or "-" for each when yuvpsnr
# fails. The targets are measured in parallel, one yuvpsnr each (its IV-PSNR search is the
# slow part); with FRAME_TSV, every target's per-frame rows are appended to that table.
measure_targets() {
  local outdir=$1 frame_tsv=${2:-} k camera kind tmp i targets=() pids=()
  local first y yuv ssim_y ssim_yuv ivpsnr found
  tmp=$(mktemp -d)
  for k in $(target_numbers); do
    camera=$(target_camera "$k")
    kind=$(truth_kind "$camera")
    [ "$kind" = none ] && continue
    "$BIN/yuvpsnr" --table --size "${DS_W}x$DS_H" --frames "$DS_FRAMES" "$outdir/target$k.yuv" \
      "$(ds_texture "$camera")" >"$tmp/$k" 2>/dev/null &
    pids+=($!)
    targets+=("$k $camera $kind")
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || true  # a failed measurement leaves no mean row: "-" below
    read -r k camera kind <<<"${targets[$i]}"
    found="- - - - -"
    while IFS=$'\t' read -r first y _ _ yuv ssim_y ssim_yuv ivpsnr; do
      [ "$first" = mean ] && [ -n "$ivpsnr" ] && found="$y $yuv $ssim_y $ssim_yuv $ivpsnr"
    done <"$tmp/$k"
    echo "$k $camera $kind $found"
    [ -z "$frame_tsv" ] || tables frame-rows --append "$frame_tsv" "$k" "$camera" <"$tmp/$k"
  done
  rm -rf "$tmp"
}
