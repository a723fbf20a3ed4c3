# Codec round trip of the demo (sourced by scripts/demo.sh): View2, DepthBind and
# ResidualsBind through x265 and back through ffmpeg, then viewsynth on the decoded files.

# encode_decode INPUT SIZE QP BASE: writes BASE.hevc and BASE.yuv; prints the stream bytes.
# --no-info leaves out x265's informational SEI (its version and options, about 2.2 kB in
# every stream), which no decoder needs and which would count as rate.
encode_decode() {
  local input=$1 size=$2 qp=$3 base=$4
  x265 --input "$input" --input-res "$size" --fps 25 --input-csp i420 --qp "$qp" --no-info \
    --log-level error --no-progress -o "$base.hevc" >"$base.log" 2>&1 ||
    { echo "x265 failed on $input, see $base.log" >&2; return 1; }
  ffmpeg -nostdin -v error -y -i "$base.hevc" -f rawvideo -pix_fmt yuv420p "$base.yuv" \
    >>"$base.log" 2>&1 ||
    { echo "ffmpeg failed on $base.hevc, see $base.log" >&2; return 1; }
  stat -c %s "$base.hevc"
}

# rq_row QP BYTES|- [FAILED_REASON]: appends one row of $RQ_TSV for the current run: dataset,
# mode, QP, the kbit per frame of View2, DepthBind, ResidualsBind (BYTES: their three byte
# counts) and of the sum of their bytes, then the mean PSNR Y and YUV, SSIM Y and YUV and
# IV-PSNR of the measure lines on stdin (measure_targets) over the targets whose ground truth is
# no input of the packers (scripts/demotables.py).
# A row with a failed status counts as a failed step.
rq_row() {
  local args=(--append "$RQ_TSV" --dataset "$DS_NAME" --mode "$MODE" --qp "$1" --frames "$DS_FRAMES") status bytes
  read -r -a bytes <<<"$2"
  [ "$2" = - ] || args+=(--bytes "${bytes[@]}")
  [ $# -lt 3 ] || args+=(--failed "$3")
  status=$(tables rq-row "${args[@]}")
  [ "$status" = ok ] || FAILURES=$((FAILURES + 1))
}

# codec_round_trip RUNDIR VIEW2 DEPTHBIND DB_SIZE RESIDUALS RB_SIZE UNCODED_MEASURES
# Appends the raw row and one row per QP to $RQ_TSV.
codec_round_trip() {
  local rundir=$1 view2=$2 depthbind=$3 db_size=$4 residuals=$5 rb_size=$6 uncoded=$7
  local qp dir b_view b_db b_rb kbits measures
  rq_row raw "$(stat -c %s "$view2") $(stat -c %s "$depthbind") $(stat -c %s "$residuals")" <<<"$uncoded"
  for qp in $QPS; do
    dir=$rundir/codec/qp$qp
    mkdir -p "$dir"
    printf '    %-14s' "QP $qp"
    if ! { b_view=$(encode_decode "$view2" "${DS_W}x$DS_H" "$qp" "$dir/view2") &&
      b_db=$(encode_decode "$depthbind" "$db_size" "$qp" "$dir/depthbind") &&
      b_rb=$(encode_decode "$residuals" "$rb_size" "$qp" "$dir/residuals"); }; then
      echo " FAILED"
      rq_row "$qp" - "x265 or ffmpeg, see $dir" </dev/null
      continue
    fi
    read -r -a kbits <<<"$(tables kbit --frames "$DS_FRAMES" "$b_view" "$b_db" "$b_rb")"
    echo "x265 and ffmpeg: View2 ${kbits[0]}, DepthBind ${kbits[1]}, ResidualsBind ${kbits[2]} kbit/frame"
    viewsynth_config "$dir/viewsynth.cfg" "$dir/view2.yuv" "$dir/depthbind.yuv" \
      "$dir/residuals.yuv" "$dir"
    if run_program viewsynth viewsynth "$dir/viewsynth.cfg" "$dir/viewsynth.log"; then
      measures=$(measure_targets "$dir")
      rq_row "$qp" "$b_view $b_db $b_rb" <<<"$measures"
    else
      rq_row "$qp" "$b_view $b_db $b_rb" "$RUN_STATUS" </dev/null
    fi
  done
}
