# PNG previews of the demo (sourced by scripts/demo.sh); all show frame 0.

# preview_inputs PNG: the views (colour) and depth maps (grey) of cameras 1-3.
preview_inputs() {
  local png=$1 camera args=(--size "${DS_W}x$DS_H" --columns 3 --colour)
  for camera in $CAM1 $CAM2 $CAM3; do
    args+=(--label "$DS_NAME $camera view" "$(ds_texture "$camera")")
  done
  args+=(--luma)
  for camera in $CAM1 $CAM2 $CAM3; do
    args+=(--label "$DS_NAME $camera depth" "$(ds_depth "$camera")")
  done
  "$BIN/yuvpng" -o "$png" "${args[@]}" >/dev/null
}

# preview_packed PNG DEPTHBIND DEPTHBIND_SIZE RESIDUALSBIND RESIDUALSBIND_SIZE
preview_packed() {
  "$BIN/yuvpng" -o "$1" \
    --size "$3" --luma --label "DepthBind $3" "$2" \
    --size "$5" --colour --label "ResidualsBind $5" "$4" >/dev/null
}

# preview_targets PNG OUTDIR MEASURES: each target with ground truth beside it, one pair a row.
preview_targets() {
  local png=$1 outdir=$2 k camera kind y yuv args=(--size "${DS_W}x$DS_H" --columns 2)
  while read -r k camera kind y yuv; do
    [ -n "$k" ] || continue
    args+=(--label "target $k at $camera: $(dB "$y") dB" "$outdir/target$k.yuv"
      --label "$camera ground truth ($kind)" "$(ds_texture "$camera")")
  done <<<"$3"
  [ ${#args[@]} -gt 4 ] || return 0
  "$BIN/yuvpng" -o "$png" "${args[@]}" >/dev/null
}
