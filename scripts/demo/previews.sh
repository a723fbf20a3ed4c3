# PNG previews of the demo (sourced by scripts/demo.sh); all show frame 0, scaled down so that
# each sheet fits a PREVIEW_WIDTH x PREVIEW_HEIGHT screen whole (labels and notes included, their
# text about 14 px high), with a note below the pictures saying what they show.
PREVIEW_WIDTH=1920
PREVIEW_HEIGHT=1200
PREVIEW_FIT=(--max-width "$PREVIEW_WIDTH" --max-height "$PREVIEW_HEIGHT")

# preview_inputs PNG: the views (colour) and depth maps (grey) of cameras 1-3.
preview_inputs() {
  local png=$1 camera args=("${PREVIEW_FIT[@]}" --size "${DS_W}x$DS_H" --columns 3 --colour
    --note "Frame 0. Top: the views of cameras 1, 2, 3 (left, centre, right). Bottom: their depth maps, level 255 (white) = nearest, 0 (black) = farthest.")
  for camera in $CAM1 $CAM2 $CAM3; do
    args+=(--label "$DS_NAME $camera view" "$(ds_texture "$camera")")
  done
  args+=(--luma)
  for camera in $CAM1 $CAM2 $CAM3; do
    args+=(--label "$DS_NAME $camera depth" "$(ds_depth "$camera")")
  done
  "$BIN/yuvpng" -o "$png" "${args[@]}" >/dev/null
}

# packed_note MODE: what the ResidualsBind frame of MODE shows where.
packed_note() {
  case $1 in
    QUARTER) echo "ResidualsBind: the left residual at half width and height." ;;
    QUARTER_L) echo "ResidualsBind: the left residual at half width and height in the top-left quarter; the rest is the flat fill colour." ;;
    QUARTER_STACK|QUARTER_ODD) echo "ResidualsBind: the left residual above the right one, each at half width and height." ;;
    QUARTER_ODD_L|FULL_ODD_L) echo "ResidualsBind: left half, the left residual above the right one, each at half width and height; right half, the flat fill colour." ;;
    HALF_QUARTER_STACK) echo "ResidualsBind: the left residual in the top quarter, the right one in the second quarter, each at half width and quarter height. The lower half carries no data: the format stores 0 in Y, U and V there, which shows as flat green." ;;
  esac
}

# preview_packed PNG DEPTHBIND DEPTHBIND_SIZE RESIDUALSBIND RESIDUALSBIND_SIZE
preview_packed() {
  "$BIN/yuvpng" -o "$1" "${PREVIEW_FIT[@]}" \
    --note "Frame 0 of the packed sequences of $MODE. DepthBind (grey): the merged depth maps, decimated; white = nearest." \
    --note "$(packed_note "$MODE") Residuals are the side-view pixels the centre view and the depth cannot predict, on a flat fill colour." \
    --size "$3" --luma --label "DepthBind $3" "$2" \
    --size "$5" --colour --label "ResidualsBind $5" "$4" >/dev/null
}

# preview_targets PNG OUTDIR MEASURES: each target with ground truth beside it, two pairs a row,
# one sheet per side: PNG with _left before .png for targets 1-4 (PNG's folder and name
# otherwise), _right for targets 6-9; a side without a measured target gets no sheet.
preview_targets() {
  local png=$1 outdir=$2 measures=$3 side first last reference status=0
  for side in left right; do
    if [ "$side" = left ]; then first=1 last=4 reference=$CAM1; else first=6 last=9 reference=$CAM3; fi
    preview_target_side "${png%.png}_$side.png" "$outdir" "$measures" "$first" "$last" \
      "Targets $first-$last, the $side side (residuals from $reference)." || status=1
  done
  return "$status"
}

# preview_target_side PNG OUTDIR MEASURES FIRST LAST TITLE: the sheet of targets FIRST ... LAST.
preview_target_side() {
  local png=$1 outdir=$2 k camera kind y pairs=0 args=("${PREVIEW_FIT[@]}" --size "${DS_W}x$DS_H" --columns 4
    --note "Frame 0 of $MODE. $6 In each pair, left: a target that has a ground truth, synthesized by viewsynth, with its PSNR Y (mean over all frames); right: the ground truth at the same camera: held-out (a real picture no program read), input (a view the packers read) or rendered (by mkscene).")
  while read -r k camera kind y _; do
    if [ -z "$k" ] || [ "$k" -lt "$4" ] || [ "$k" -gt "$5" ]; then continue; fi
    args+=(--label "target $k at $camera: $(dB "$y") dB" "$outdir/target$k.yuv"
      --label "$camera ground truth ($kind)" "$(ds_texture "$camera")")
    pairs=$((pairs + 1))
  done <<<"$3"
  [ "$pairs" -gt 0 ] || return 0
  "$BIN/yuvpng" -o "$png" "${args[@]}" >/dev/null
}
