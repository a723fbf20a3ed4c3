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

kbit_per_frame() {  # kbit_per_frame BYTES FRAMES
  awk -v b="$1" -v n="$2" 'BEGIN { printf "%.1f", b * 8 / 1000 / n }'
}

# mean_quality MEASURES: the mean of the unrounded Y and of the YUV values of measure_targets'
# lines ("k camera kind Y YUV") over the targets whose ground truth is no input of the
# packers (held-out or rendered pictures), rounded only then. Prints, tab separated, "Y YUV
# targets status": status is ok, or "failed: ..." when a target has no value or no target
# counts; an inf counts as 99 dB beside finite values, as in yuvpsnr's means.
mean_quality() {
  awk '$3 != "input" && NF {
         if ($4 !~ /^([0-9.]+|inf)$/ || $5 !~ /^([0-9.]+|inf)$/) { bad = bad " T" $1; next }
         y += db($4); yuv += db($5); n++; if ($4 == "inf") infs++
       }
       function db(v) { return v == "inf" ? 99 : v }
       END {
         if (bad != "") { printf "-\t-\t%d\tfailed: no PSNR of%s\n", n, bad; exit }
         if (!n) { printf "-\t-\t0\tfailed: no target with a ground truth\n"; exit }
         if (infs == n) { printf "inf\tinf\t%d\tok\n", n; exit }
         printf "%.2f\t%.2f\t%d\tok\n", y / n, yuv / n, n
       }' <<<"$1"
}

# rq_row QP K_VIEW K_DB K_RB QUALITY: one row of $RQ_TSV: dataset mode qp, the kbit per frame
# of View2, DepthBind, ResidualsBind and their sum, then mean_quality's four fields.
rq_row() {
  local sum=-
  [ "$2" != - ] && sum=$(awk -v a="$2" -v b="$3" -v c="$4" 'BEGIN { printf "%.1f", a + b + c }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$DS_NAME" "$MODE" "$1" "$2" "$3" "$4" "$sum" "$5" >>"$RQ_TSV"
  case $5 in *failed*) FAILURES=$((FAILURES + 1)) ;; esac
}

# codec_round_trip RUNDIR VIEW2 DEPTHBIND DB_SIZE RESIDUALS RB_SIZE UNCODED_MEASURES
# Appends the raw row and one row per QP to $RQ_TSV.
codec_round_trip() {
  local rundir=$1 view2=$2 depthbind=$3 db_size=$4 residuals=$5 rb_size=$6 uncoded=$7
  local qp dir b_view b_db b_rb k_view k_db k_rb measures
  k_view=$(kbit_per_frame "$(stat -c %s "$view2")" "$DS_FRAMES")
  k_db=$(kbit_per_frame "$(stat -c %s "$depthbind")" "$DS_FRAMES")
  k_rb=$(kbit_per_frame "$(stat -c %s "$residuals")" "$DS_FRAMES")
  rq_row raw "$k_view" "$k_db" "$k_rb" "$(mean_quality "$uncoded")"
  for qp in $QPS; do
    dir=$rundir/codec/qp$qp
    mkdir -p "$dir"
    printf '    %-14s' "QP $qp"
    if ! { b_view=$(encode_decode "$view2" "${DS_W}x$DS_H" "$qp" "$dir/view2") &&
      b_db=$(encode_decode "$depthbind" "$db_size" "$qp" "$dir/depthbind") &&
      b_rb=$(encode_decode "$residuals" "$rb_size" "$qp" "$dir/residuals"); }; then
      echo " FAILED"
      rq_row "$qp" - - - "$(printf -- '-\t-\t0\tfailed: x265 or ffmpeg, see %s' "$dir")"
      continue
    fi
    k_view=$(kbit_per_frame "$b_view" "$DS_FRAMES")
    k_db=$(kbit_per_frame "$b_db" "$DS_FRAMES")
    k_rb=$(kbit_per_frame "$b_rb" "$DS_FRAMES")
    echo "x265 and ffmpeg: View2 $k_view, DepthBind $k_db, ResidualsBind $k_rb kbit/frame"
    viewsynth_config "$dir/viewsynth.cfg" "$dir/view2.yuv" "$dir/depthbind.yuv" \
      "$dir/residuals.yuv" "$dir"
    if run_program viewsynth viewsynth "$dir/viewsynth.cfg" "$dir/viewsynth.log"; then
      measures=$(measure_targets "$dir")
      rq_row "$qp" "$k_view" "$k_db" "$k_rb" "$(mean_quality "$measures")"
    else
      rq_row "$qp" "$k_view" "$k_db" "$k_rb" "$(printf -- '-\t-\t0\tfailed: %s' "$RUN_STATUS")"
    fi
  done
}
