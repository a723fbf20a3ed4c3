# Plots of the demo with --codec (sourced by scripts/demo.sh), drawn by gnuplot into PNG
# files beside the previews.

# frame_psnr RUNDIR: writes RUNDIR/frame_psnr.tsv, the PSNR Y of each frame of each target
# with a ground truth (columns: target, camera, frame, Y).
frame_psnr() {
  local rundir=$1 k camera kind truth
  printf 'target\tcamera\tframe\tY\n' >"$rundir/frame_psnr.tsv"
  for k in $(target_numbers); do
    camera=$(target_camera "$k")
    kind=$(truth_kind "$camera")
    [ "$kind" = none ] && continue
    truth=$(ds_texture "$camera")
    "$BIN/yuvpsnr" --size "${DS_W}x$DS_H" --frames "$DS_FRAMES" "$rundir/target$k.yuv" "$truth" 2>/dev/null |
      awk -v k="$k" -v c="$camera" '$1 ~ /^[0-9]+$/ { printf "%s\t%s\t%s\t%s\n", k, c, $1, $2 }' \
        >>"$rundir/frame_psnr.tsv"
  done
}

# gnuplot_quoted TEXT: TEXT as a gnuplot string literal.
gnuplot_quoted() { printf '"%s"' "${1//\"/\\\"}"; }

# plot_rate_quality TSV PNG: PSNR Y against the summed kbit per frame of every run's coded
# rows (status ok), one curve per dataset and mode, each point marked with its QP.
plot_rate_quality() {
  local tsv=$1 png=$2 data curves=0 titles=() run
  data=$(mktemp)
  for run in $(awk -F'\t' 'NR > 1 && $3 != "raw" && $11 == "ok" { print $1 "/" $2 }' "$tsv" | awk '!seen[$0]++'); do
    awk -F'\t' -v d="${run%/*}" -v m="${run#*/}" \
      '$1 == d && $2 == m && $3 != "raw" && $11 == "ok" { print $7, $8, $3 }' "$tsv" | sort -n >>"$data"
    printf '\n\n' >>"$data"
    titles+=("$run")
    curves=$((curves + 1))
  done
  if [ "$curves" = 0 ]; then
    rm -f "$data"
    return 1
  fi
  {
    echo "set terminal pngcairo size 1400,900 font 'Sans,12'"
    echo "set output $(gnuplot_quoted "$png")"
    echo "set title 'Rate and quality after x265 and ffmpeg: mean PSNR Y of the synthesized views (held-out or rendered ground truth)'"
    echo "set xlabel 'kbit per frame (View2 + DepthBind + ResidualsBind)'"
    echo "set ylabel 'PSNR Y (dB)'"
    echo "set termoption noenhanced"
    echo "set logscale x"
    echo "set grid"
    echo "set key outside right top"
    echo "titles = $(gnuplot_quoted "${titles[*]}")"
    echo "plot for [i=0:$((curves - 1))] $(gnuplot_quoted "$data") index i using 1:2 with linespoints lw 2 pt 7 title word(titles, i + 1), \\"
    echo "     for [i=0:$((curves - 1))] $(gnuplot_quoted "$data") index i using 1:2:(sprintf('QP %d', \$3)) with labels offset 0,1 font ',9' notitle"
  } | gnuplot >"$png.log" 2>&1
  local status=$?
  rm -f "$data"
  [ "$status" = 0 ] && rm -f "$png.log"
  return "$status"
}

# plot_frame_psnr PNG RUNDIR...: one panel per run of the generated scene, a curve per
# target: PSNR Y of each frame of the uncoded run (the runs' frame_psnr.tsv).
# DS_FRAMES_SCENE: the scene's frame count.
plot_frame_psnr() {
  local png=$1 rundir
  shift
  {
    echo "set terminal pngcairo size 1400,$((380 * $# + 60)) font 'Sans,12'"
    echo "set output $(gnuplot_quoted "$png")"
    echo "set multiplot layout $#,1 title 'Generated scene: PSNR Y of each frame of each target (uncoded packed files)'"
    echo "set xlabel 'frame'"
    echo "set ylabel 'PSNR Y (dB)'"
    echo "set grid"
    echo "set termoption noenhanced"
    echo "set key outside right top"
    [ "$DS_FRAMES_SCENE" -le 20 ] && echo "set xtics 1"
    for rundir in "$@"; do
      echo "set title $(gnuplot_quoted "$(basename "$rundir")")"
      echo "targets = '$(awk -F'\t' 'NR > 1 && !seen[$1]++ { printf "%s ", $1 }' "$rundir/frame_psnr.tsv")'"
      echo "cameras = '$(awk -F'\t' 'NR > 1 && !seen[$1]++ { printf "%s ", $2 }' "$rundir/frame_psnr.tsv")'"
      echo "plot for [i=1:words(targets)] $(gnuplot_quoted "$rundir/frame_psnr.tsv") skip 1 \\"
      echo "  using 3:(column(1) == word(targets, i) + 0 ? column(4) : NaN) \\"
      echo "  with linespoints pt 7 ps 0.6 title sprintf('target %s at %s', word(targets, i), word(cameras, i))"
    done
    echo "unset multiplot"
  } | gnuplot >"$png.log" 2>&1 || return 1
  rm -f "$png.log"
}
