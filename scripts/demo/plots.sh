# Plots of the demo with --codec (sourced by scripts/demo.sh), drawn by gnuplot into PNG
# files beside the previews.

# frame_table RUNDIR: with --codec, for the generated scene, starts RUNDIR/frame_psnr.tsv, the
# per-frame table of each target with a ground truth (columns: target, camera, frame, Y,
# SSIM_Y, SSIM_YUV, IVPSNR; measure_targets appends the rows), and prints its path; prints
# nothing otherwise.
frame_table() {
  [ "$CODEC" = 1 ] && [ "$DS_NAME" = scene ] || return 0
  tables header frame_psnr >"$1/frame_psnr.tsv"
  echo "$1/frame_psnr.tsv"
}

# gnuplot_quoted TEXT: TEXT as a gnuplot string literal.
gnuplot_quoted() { printf '"%s"' "${1//\"/\\\"}"; }

# plot_rate_quality TSV PNG: PSNR Y against the summed kbit per frame of every run's coded
# rows (status ok), one curve per dataset and mode, each point marked with its QP.
plot_rate_quality() {
  local tsv=$1 png=$2 data curves titles=()
  data=$(mktemp)
  mapfile -t titles < <(tables plot-data "$tsv" --data "$data")
  curves=${#titles[@]}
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
  local png=$1 rundir targets cameras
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
      { IFS= read -r targets; IFS= read -r cameras; } < <(tables frame-targets "$rundir/frame_psnr.tsv")
      echo "targets = '$targets'"
      echo "cameras = '$cameras'"
      echo "plot for [i=1:words(targets)] $(gnuplot_quoted "$rundir/frame_psnr.tsv") skip 1 \\"
      echo "  using 3:(column(1) == word(targets, i) + 0 ? column(4) : NaN) \\"
      echo "  with linespoints pt 7 ps 0.6 title sprintf('target %s at %s', word(targets, i), word(cameras, i))"
    done
    echo "unset multiplot"
  } | gnuplot >"$png.log" 2>&1 || return 1
  rm -f "$png.log"
}
