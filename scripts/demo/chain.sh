# Running the programs of the chain and measuring their outputs (sourced by scripts/demo.sh).

die() { echo "demo: $*" >&2; exit 1; }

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
  RUN_SPF=$(sed -n 's/.*->End (\([0-9.]*\) sec).*/\1/p' "$log" |
    awk '{ s += $1; n++ } END { if (n) printf "%.4f", s / n; else print "-" }')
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
# (unrounded, or inf), or "- -" when yuvpsnr fails. Tables round them when they print.
psnr() {
  local frames=()
  [ -n "${4:-}" ] && frames=(--frames "$4")
  "$BIN/yuvpsnr" --size "$1" "${frames[@]}" "$2" "$3" 2>/dev/null |
    awk '$1 == "mean" { print $2, $5; found = 1 } END { if (!found) print "-", "-" }'
}

# dB VALUE: a PSNR rounded to 2 decimals for a table; inf and "-" stay as they are.
dB() {
  case $1 in
    inf|-) echo "$1" ;;
    *) awk -v v="$1" 'BEGIN { printf "%.2f", v }' ;;
  esac
}

bytes_per_frame() {  # bytes_per_frame FILE FRAMES
  echo $(($(stat -c %s "$1") / $2))
}

# The configuration values every program of one run shares.
common_values() {
  CFG_COMMON=(WIDTH="$DS_W" HEIGHT="$DS_H" FRAMES="$DS_FRAMES"
    NEAR1="$DS_NEAR" FAR1="$DS_FAR" NEAR2="$DS_NEAR" FAR2="$DS_FAR"
    CAMERA_FILE="$DS_CAMERA_FILE" CAM1="$CAM1" CAM2="$CAM2" CAM3="$CAM3")
  if [ -n "$CAM3" ]; then
    CFG_COMMON+=(NEAR3="$DS_NEAR" FAR3="$DS_FAR")
  else
    CFG_COMMON+=(NEAR3= FAR3=)
  fi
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
    VIEW2="$view2" DEPTHBIND="$depthbind" RESIDUALSBIND="$residuals" "${values[@]}"
}

# measure_targets OUTDIR: prints one line per target with ground truth:
# "k camera kind Y YUV", PSNR against the ground truth over all frames.
measure_targets() {
  local outdir=$1 k camera kind truth
  for k in $(target_numbers); do
    camera=$(target_camera "$k")
    kind=$(truth_kind "$camera")
    [ "$kind" = none ] && continue
    truth=$(ds_texture "$camera")
    echo "$k $camera $kind $(psnr "${DS_W}x$DS_H" "$outdir/target$k.yuv" "$truth" "$DS_FRAMES")"
  done
}
