# Codec round trip of the demo (sourced by scripts/demo.sh): View2, DepthBind and
# ResidualsBind through x265 and back through ffmpeg, then viewsynth on the decoded files.

# encode_decode INPUT SIZE QP BASE: writes BASE.hevc and BASE.yuv; prints the stream bytes.
encode_decode() {
  local input=$1 size=$2 qp=$3 base=$4
  x265 --input "$input" --input-res "$size" --fps 25 --input-csp i420 --qp "$qp" \
    --log-level error --no-progress -o "$base.hevc" >"$base.log" 2>&1 ||
    { echo "x265 failed on $input, see $base.log" >&2; return 1; }
  ffmpeg -nostdin -v error -y -i "$base.hevc" -f rawvideo -pix_fmt yuv420p "$base.yuv" \
    >>"$base.log" 2>&1 ||
    { echo "ffmpeg failed on $base.hevc, see $base.log" >&2; return 1; }
  stat -c %s "$base.hevc"
}

kbit_per_frame() {  # kbit_per_frame BYTES FRAMES
  awk -v b="$1" -v n="$2" 'BEGIN { printf "%.1f", b * 8 / 1000 / n }'
}

# Mean of the Y and YUV columns of measure_targets' lines over the targets whose ground
# truth is no input of the packers (held-out or rendered pictures).
mean_quality() {
  awk '$3 != "input" && $4 != "-" { y += $4; yuv += $5; n++ }
       END { if (n) printf "%.2f %.2f %d", y / n, yuv / n, n; else print "- - 0" }' <<<"$1"
}

# codec_round_trip RUNDIR VIEW2 DEPTHBIND DB_SIZE RESIDUALS RB_SIZE UNCODED_MEASURES
# Appends rows to $RQ_TSV: dataset mode qp kbit(View2) kbit(DepthBind) kbit(ResidualsBind)
# kbit(sum) meanY meanYUV targets.
codec_round_trip() {
  local rundir=$1 view2=$2 depthbind=$3 db_size=$4 residuals=$5 rb_size=$6 uncoded=$7
  local qp dir b_view b_db b_rb k_view k_db k_rb measures status
  k_view=$(kbit_per_frame "$(stat -c %s "$view2")" "$DS_FRAMES")
  k_db=$(kbit_per_frame "$(stat -c %s "$depthbind")" "$DS_FRAMES")
  k_rb=$(kbit_per_frame "$(stat -c %s "$residuals")" "$DS_FRAMES")
  printf '%s\t%s\traw\t%s\t%s\t%s\t%s\t%s\n' "$DS_NAME" "$MODE" "$k_view" "$k_db" "$k_rb" \
    "$(awk -v a="$k_view" -v b="$k_db" -v c="$k_rb" 'BEGIN { printf "%.1f", a + b + c }')" \
    "$(mean_quality "$uncoded" | tr ' ' '\t')" >>"$RQ_TSV"
  for qp in $QPS; do
    dir=$rundir/codec/qp$qp
    mkdir -p "$dir"
    printf '    %-14s' "QP $qp"
    b_view=$(encode_decode "$view2" "${DS_W}x$DS_H" "$qp" "$dir/view2") &&
      b_db=$(encode_decode "$depthbind" "$db_size" "$qp" "$dir/depthbind") &&
      b_rb=$(encode_decode "$residuals" "$rb_size" "$qp" "$dir/residuals") ||
      { FAILURES=$((FAILURES + 1)); echo " FAILED"; continue; }
    k_view=$(kbit_per_frame "$b_view" "$DS_FRAMES")
    k_db=$(kbit_per_frame "$b_db" "$DS_FRAMES")
    k_rb=$(kbit_per_frame "$b_rb" "$DS_FRAMES")
    echo "x265 and ffmpeg: View2 $k_view, DepthBind $k_db, ResidualsBind $k_rb kbit/frame"
    viewsynth_config "$dir/viewsynth.cfg" "$dir/view2.yuv" "$dir/depthbind.yuv" \
      "$dir/residuals.yuv" "$dir"
    if run_program viewsynth viewsynth "$dir/viewsynth.cfg" "$dir/viewsynth.log"; then
      measures=$(measure_targets "$dir")
      status=$(mean_quality "$measures" | tr ' ' '\t')
    else
      FAILURES=$((FAILURES + 1))
      status="-	-	0"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$DS_NAME" "$MODE" "$qp" "$k_view" "$k_db" "$k_rb" \
      "$(awk -v a="$k_view" -v b="$k_db" -v c="$k_rb" 'BEGIN { printf "%.1f", a + b + c }')" \
      "$status" >>"$RQ_TSV"
  done
}
