# The demo's output folder (sourced by scripts/demo.sh): what a run will write, and
# clearing what an earlier run left there.
#
# The folder belongs to the demo once it holds the mark file below; a run clears every run
# folder, table, preview and plot of the run before, so that only files of the current
# options remain. The generated scene (scene/ without its run folders) stays as a cache:
# it is made again only when its options or mkscene change.

OUT_MARK=.demo-output

# check_out_folder: refuses an output folder that is a file, or that holds files the demo
# did not write (it would clear them). Creates nothing.
check_out_folder() {
  [ ! -e "$OUT" ] || [ -d "$OUT" ] || die "--out: '$OUT' is a file, not a folder"
  [ -d "$OUT" ] || return 0
  [ -z "$(ls -A "$OUT")" ] && return 0
  # results.tsv: a folder of a demo run from before the mark file.
  [ -f "$OUT/$OUT_MARK" ] || [ -f "$OUT/results.tsv" ] ||
    die "--out: '$OUT' holds files the demo did not write; give a new or empty folder"
}

# stale_outputs: prints the paths of everything an earlier run left in $OUT except the
# generated scene's own files.
stale_outputs() {
  local ds mode
  [ -d "$OUT" ] || return 0
  for ds in moebius reindeer; do
    [ -e "$OUT/$ds" ] && echo "$OUT/$ds"
  done
  # The folder of every other dataset of a run holds the mark .demo-dataset.
  for ds in "$OUT"/*/.demo-dataset; do
    case $ds in "$OUT"/moebius/*|"$OUT"/reindeer/*|"$OUT"/scene/*) ;; *) [ -f "$ds" ] && echo "${ds%/.demo-dataset}" ;; esac
  done
  if [ -d "$OUT/scene" ]; then
    for mode in $(all_modes); do
      [ -e "$OUT/scene/$mode" ] && echo "$OUT/scene/$mode"
    done
    for mode in "$OUT"/scene/depthpack_*/; do
      [ -d "$mode" ] && echo "${mode%/}"
    done
  fi
  for ds in previews results.tsv rate_quality.tsv mkscene.log; do
    [ -e "$OUT/$ds" ] && echo "$OUT/$ds"
  done
  return 0
}

# clear_out_folder: removes the outputs of the run before and marks the folder as the demo's.
clear_out_folder() {
  local stale size
  stale=$(stale_outputs)
  if [ -n "$stale" ]; then
    # shellcheck disable=SC2086
    size=$(du -scb $stale | awk 'END { print $1 }')
    echo "    removing the outputs of the run before ($(human_size "$size"))"
    # shellcheck disable=SC2086
    rm -rf $stale
  fi
  mkdir -p "$OUT"
  : >"$OUT/$OUT_MARK"
}

human_size() {  # human_size BYTES
  awk -v b="$1" 'BEGIN {
    if (b >= 1e9) printf "%.1f GB", b / 1e9
    else if (b >= 1e6) printf "%.0f MB", b / 1e6
    else printf "%.0f kB", b / 1e3 }'
}

# Bytes of one frame of depthpack mode $1's DepthBind, for a frame of $2 bytes.
depthbind_share() {
  depthbind_divisors "$1" || return 1
  echo $(($2 / (DB_WDIV * DB_HDIV)))
}

# estimate_output: prints a rough size of what this run writes (sequences only; the
# configurations, logs and tables are small) and of the generated scene.
estimate_output() {
  local ds mode frame total=0 scene=0 seen targets rb db copies
  copies=$((1 + $(echo $QPS | wc -w) * CODEC))
  for ds in $DATASETS; do
    dataset_load "$ds"
    frame=$((DS_W * DS_H * 3 / 2 * DS_FRAMES))
    [ "$ds" = scene ] && scene=$((22 * frame))
    seen=" "
    for mode in $MODES; do
      mode_row "$mode"
      db=$(depthbind_share "$M_DP" "$frame")
      case $seen in *" $M_DP "*) ;; *) total=$((total + 2 * db)); seen="$seen$M_DP " ;; esac
      if [ "$M_GROUP" = two ]; then targets=4; else targets=8; fi
      if [ "$M_RB_WIDTH" = half ]; then rb=$((frame / 2)); else rb=$frame; fi
      total=$((total + rb + targets * frame))
      # Codec: per QP the decoded View2, DepthBind, ResidualsBind and the targets.
      [ "$CODEC" = 1 ] && total=$((total + (copies - 1) * (frame + db + rb + targets * frame)))
    done
  done
  echo "$total $scene"
}
