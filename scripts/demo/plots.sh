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

# curve_targets RESULTS_TSV DATASET MODE: the targets a rate-quality point of DATASET and MODE
# averages (the results.tsv rows of that run whose ground truth is no input of the packers), as
# "targets 1-3, 7" with runs of consecutive numbers joined; "no targets" when there are none.
curve_targets() {
  awk -F'\t' -v ds="$2" -v mode="$3" '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $col["dataset"] == ds && $col["mode"] == mode && $col["kind"] != "input" { t[$col["target"] + 0] = 1 }
    END {
      out = ""; n = 0
      for (k = 0; k <= 99; k++) {
        if (!(k in t) || (k - 1) in t) continue
        e = k; while ((e + 1) in t) e++
        out = out (n++ ? ", " : "") (e > k ? k "-" e : k)
      }
      print n ? (n == 1 && out !~ /[-,]/ ? "target " : "targets ") out : "no targets"
    }' "$1" 2>/dev/null || echo "targets unknown"
}

# block_stats DATA: per gnuplot data block of DATA (blocks apart by two blank lines), one line:
# the smallest and largest rate, then the block's QPs in the order of its points (by rate).
block_stats() {
  awk 'BEGIN { RS = ""; FS = "\n" }
    { lo = ""; hi = ""; qps = ""
      for (i = 1; i <= NF; i++) {
        split($i, f, " ")
        if (lo == "" || f[1] + 0 < lo) lo = f[1] + 0
        if (hi == "" || f[1] + 0 > hi) hi = f[1] + 0
        qps = qps " " f[3]
      }
      print lo, hi qps }' "$1"
}

# log_tics LO HI: gnuplot xtics for a logarithmic axis from LO to HI: the 1-2-5 steps of each
# decade, or 1-1.5-2-3-5-7 when that gives fewer than four tics.
log_tics() {
  awk -v lo="$1" -v hi="$2" 'function tics(steps,   n, d, s, v, k, out) {
      n = split(steps, s, " "); out = ""; count = 0
      for (d = 10 ^ int(log(lo) / log(10) - 1); d <= hi * 10; d *= 10)
        for (k = 1; k <= n; k++) { v = s[k] * d; if (v >= lo && v <= hi) { out = out (count++ ? ", " : "") v } }
      return out }
    BEGIN { t = tics("1 2 5"); if (count < 4) t = tics("1 1.5 2 3 5 7"); print "(" t ")" }'
}

# plot_rate_quality TSV PNG [RESULTS_TSV]: PSNR Y against the summed kbit per frame of every run's
# coded rows (status ok), one panel per dataset with its own rate axis, one curve per mode, each
# curve's legend naming the targets it averages (RESULTS_TSV, by default results.tsv beside TSV)
# and the QPs of its points from left to right.
plot_rate_quality() {
  local tsv=$1 png=$2 results=${3:-$(dirname "$1")/results.tsv} data curves titles=() stats=()
  data=$(mktemp)
  mapfile -t titles < <(tables plot-data "$tsv" --data "$data")
  curves=${#titles[@]}
  if [ "$curves" = 0 ]; then
    rm -f "$data"
    return 1
  fi
  mapfile -t stats < <(block_stats "$data")
  local datasets=() ds i
  for i in "${!titles[@]}"; do
    ds=${titles[$i]%%/*}
    [[ " ${datasets[*]} " == *" $ds "* ]] || datasets+=("$ds")
  done
  # One column of panels up to three datasets, two beyond; at most 1900 x 1200 pixels.
  local panels=${#datasets[@]} cols=1 rows height
  [ "$panels" -gt 3 ] && cols=2
  rows=$(((panels + cols - 1) / cols))
  height=$((rows * 380 + 70))
  [ "$height" -gt 1200 ] && height=1200
  # Open point shapes of falling size and distinct dash types, so that coinciding curves still
  # show each of their points and lines.
  local shapes=(6 4 8 12 10 2 1 3 14) lo hi qps mode j n title rest same
  {
    echo "set terminal pngcairo size 1900,$height font 'Sans,11'"
    echo "set output $(gnuplot_quoted "$png")"
    echo "set termoption noenhanced"
    echo "set multiplot layout $rows,$cols title 'Rate and quality after x265 and ffmpeg: mean PSNR Y of the synthesized views against held-out or rendered ground truth' font ',13'"
    echo "set xlabel 'kbit per frame (View2 + DepthBind + ResidualsBind), logarithmic'"
    echo "set ylabel 'PSNR Y (dB)'"
    echo "set logscale x"
    echo "set grid xtics ytics mxtics"
    echo "set offsets 0, 0, graph 0.06, graph 0.06"
    echo "set key outside right top font ',10' spacing 1.2 samplen 4"
    # Dark, distinct colours (the default fifth one, yellow, hides on white).
    local colour k=1
    for colour in '#9400d3' '#009e73' '#56b4e9' '#e69f00' '#8b4513' '#0072b2' '#e51e10' '#000000' '#808000'; do
      echo "set linetype $k lc rgb '$colour'"
      k=$((k + 1))
    done
    for ds in "${datasets[@]}"; do
      lo='' hi='' n=0 same=''
      for i in "${!titles[@]}"; do
        [ "${titles[$i]%%/*}" = "$ds" ] || continue
        read -r j rest qps <<<"${stats[$i]}"
        # The QPs go into the panel's title when every curve has the same ones in the same order.
        [ -z "$same" ] && same=$qps
        [ "$same" = "$qps" ] || same=-
        read -r lo hi <<<"$(awk -v lo="$lo" -v hi="$hi" -v a="$j" -v b="$rest" 'BEGIN {
          print (lo == "" || a + 0 < lo + 0) ? a : lo, (hi == "" || b + 0 > hi + 0) ? b : hi }')"
      done
      # 8 % room either side of the data, on the logarithmic axis.
      read -r lo hi <<<"$(awk -v lo="$lo" -v hi="$hi" 'BEGIN { if (hi <= lo) { lo /= 1.5; hi *= 1.5 }
        r = (hi / lo) ^ 0.08; print lo / r, hi * r }')"
      if [ "$same" = - ]; then
        echo "set title $(gnuplot_quoted "dataset $ds (the QPs of each curve's points, left to right, in the legend)")"
      else
        echo "set title $(gnuplot_quoted "dataset $ds, the points from left to right at QP $same")"
      fi
      echo "set xrange [$lo:$hi]"
      echo "set xtics $(log_tics "$lo" "$hi")"
      echo "set mxtics 10"
      printf 'plot'
      n=0
      for i in "${!titles[@]}"; do
        [ "${titles[$i]%%/*}" = "$ds" ] || continue
        mode=${titles[$i]#*/}
        read -r _ _ qps <<<"${stats[$i]}"
        title="$mode: mean of $(curve_targets "$results" "$ds" "$mode")"
        [ "$same" = - ] && title+="; QP $qps"
        [ "$n" -gt 0 ] && printf ', \\\n    '
        printf ' %s index %d using 1:2 with linespoints lw 2 dt %d pt %d ps %s title %s' \
          "$(gnuplot_quoted "$data")" "$i" "$((n % 5 + 1))" "${shapes[$((n % ${#shapes[@]}))]}" \
          "$(awk -v n="$n" 'BEGIN { printf "%.1f", (n < 8 ? 2.6 - 0.2 * n : 1.0) }')" "$(gnuplot_quoted "$title")"
        n=$((n + 1))
      done
      echo
    done
    echo "unset multiplot"
  } >"$data.gp"
  gnuplot "$data.gp" >"$png.log" 2>&1
  local status=$?
  rm -f "$data" "$data.gp"
  [ "$status" = 0 ] && rm -f "$png.log"
  return "$status"
}

# plot_frame_psnr PNG RUNDIR...: one panel per run of the generated scene, a curve per
# target: PSNR Y of each frame of the uncoded run (the runs' frame_psnr.tsv).
# DS_FRAMES_SCENE: the scene's frame count.
plot_frame_psnr() {
  local png=$1 rundir targets cameras
  shift
  # One column up to three runs, two beyond; at most 1200 pixels high, to fit a screen.
  local cols=1 rows height
  [ "$#" -gt 3 ] && cols=2
  rows=$((($# + cols - 1) / cols))
  height=$((380 * rows + 60))
  [ "$height" -gt 1200 ] && height=1200
  {
    echo "set terminal pngcairo size $((cols == 1 ? 1400 : 1900)),$height font 'Sans,11'"
    echo "set output $(gnuplot_quoted "$png")"
    echo "set multiplot layout $rows,$cols title 'Generated scene: PSNR Y of each frame of each target (uncoded packed files)'"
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
