# PNG previews of the demo (sourced by scripts/demo.sh); all show frame 0, scaled down to
# at most PREVIEW_WIDTH pixels across, with a note below the pictures saying what they show.
PREVIEW_WIDTH=1600

# preview_inputs PNG: the views (colour) and depth maps (grey) of cameras 1-3.
preview_inputs() {
  local png=$1 camera args=(--max-width "$PREVIEW_WIDTH" --size "${DS_W}x$DS_H" --columns 3 --colour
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
  "$BIN/yuvpng" -o "$1" --max-width "$PREVIEW_WIDTH" \
    --note "Frame 0 of the packed sequences of $MODE. DepthBind (grey): the merged depth maps, decimated; white = nearest." \
    --note "$(packed_note "$MODE") Residuals are the side-view pixels the centre view and the depth cannot predict, on a flat fill colour." \
    --size "$3" --luma --label "DepthBind $3" "$2" \
    --size "$5" --colour --label "ResidualsBind $5" "$4" >/dev/null
}

# preview_targets PNG OUTDIR MEASURES: each target with ground truth beside it, one pair a row.
preview_targets() {
  local png=$1 outdir=$2 k camera kind y yuv args=(--max-width "$PREVIEW_WIDTH" --size "${DS_W}x$DS_H" --columns 2
    --note "Frame 0 of $MODE. Left: each target that has a ground truth, synthesized by viewsynth, with its PSNR Y (mean over all frames). Right: the ground truth at the same camera: held-out (a real picture no program read), input (a view the packers read) or rendered (by mkscene).")
  while read -r k camera kind y yuv; do
    [ -n "$k" ] || continue
    args+=(--label "target $k at $camera: $(dB "$y") dB" "$outdir/target$k.yuv"
      --label "$camera ground truth ($kind)" "$(ds_texture "$camera")")
  done <<<"$3"
  [ ${#args[@]} -gt 8 ] || return 0
  "$BIN/yuvpng" -o "$png" "${args[@]}" >/dev/null
}
