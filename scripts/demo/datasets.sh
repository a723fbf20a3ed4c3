# Datasets of the demo and where each mode puts its cameras (sourced by scripts/demo.sh).
#
# Every dataset is a sequence description (README "Your own sequences"): the bundled ones are
# data/*/dataset.json, found by their name; --dataset PATH names any other; the generated scene
# gets one beside it, written from mkscene's outputs. scripts/sequence.py reads and checks a
# description and answers with shell assignments, kept per dataset in DS_LOADED.
#
# dataset_load NAME sets:
#   DS_W DS_H DS_FRAMES DS_FPS  picture size, frame count and frame rate
#   DS_CAMERA_FILE              camera parameter file
#   DS_REAL                     1 for captured pictures, 0 for a rendered sequence
#   DS_PERFRAME                 1 when the depth ranges come frame by frame from value files
# and the functions below answer per camera name:
#   ds_texture CAM        texture sequence, empty when the camera has no picture to use
#   ds_depth CAM          depth sequence
#
# placement NAME MODE sets the camera roles of a run in a residualpack/viewsynth mode:
#   CAM1 CAM2 CAM3                  left, centre, right camera (CAM3 empty in two-view modes)
#   DP_VCAM1 DP_VCAM2               depthpack's merge cameras
#   RP_VCAM1 RP_VCAM2 ADD1..ADD4    residualpack's virtual and additional cameras
#   T1..T4 T6..T9                   viewsynth's targets (T6..T9 empty in two-view modes)

# The generated scene (mkscene): cameras cam1, target1 ... target4, cam2,
# target6 ... target9, cam3 on one line, left to right, each with a rendered picture.
# Its camera roles per mode come from the configuration files mkscene writes beside it
# (its description carries them as overrides), so that mkscene's table of them is their
# only place.
SCENE_BASELINE=50
SCENE_NEAR=1000
SCENE_FAR=4000
SCENE_SEED=1

# Per dataset (by name) the assignments of scripts/sequence.py; per camera of the loaded one
# its files and depth range; per "group:ROLE" the camera of a role.
declare -gA DS_LOADED=() DS_TEXTURE=() DS_DEPTH=() DS_TRUTH=() DS_NEAR=() DS_FAR=() DS_XFILE=()
declare -gA DS_ROLE=() DS_NFT=()

# sequence COMMAND ...: scripts/sequence.py, standard library only (-S: no site set-up); it
# reads the modes from the programs in $BIN.
sequence() { "${DEMO_PYTHON:-python3}" -S "$ROOT/scripts/sequence.py" --prog demo --bin "$BIN" "$@"; }

# load_datasets: reads and checks the description of every dataset of the run (DATASETS: the
# names of --datasets; DATASET_PATHS: the descriptions of --dataset) before anything is written.
# Sets DATASETS to the datasets' names in run order and fills DS_LOADED.
load_datasets() {
  command -v "${DEMO_PYTHON:-python3}" >/dev/null 2>&1 ||
    die "python3 is missing (it reads the dataset descriptions)"
  local entries=() ds loaded
  for ds in $DATASETS; do
    if [ "$ds" = scene ]; then entries+=(scene:); else entries+=("name:$ds"); fi
  done
  for ds in ${DATASET_PATHS[@]+"${DATASET_PATHS[@]}"}; do
    entries+=("path:$ds")
  done
  [ ${#entries[@]} -gt 0 ] || die "no dataset to run (--datasets and --dataset name none)"
  loaded=$(sequence load --out "$OUT" --modes "$MODES" --data "$DATA_DIR" \
    --scene-size "$SCENE_SIZE" --scene-frames "$SCENE_FRAMES" "${entries[@]}") || exit 1
  eval "$loaded"
}

# dataset_load NAME: makes NAME the current dataset.
dataset_load() {
  [ -n "${DS_LOADED[$1]+set}" ] || die "dataset '$1' was not loaded"
  DS_TEXTURE=() DS_DEPTH=() DS_TRUTH=() DS_NEAR=() DS_FAR=() DS_XFILE=() DS_ROLE=() DS_NFT=()
  DS_PERFRAME=0 DS_PREPARE=0 DS_REAL=1 DS_FPS=25
  eval "${DS_LOADED[$1]}"
}

# describe_scene: writes the generated scene's description beside it (from mkscene's camera file
# and configuration files), reads it back and makes it the current dataset.
describe_scene() {
  local loaded
  sequence scene "$OUT/scene" || exit 1
  loaded=$(sequence load --out "$OUT" --modes "$MODES" "generated:$OUT/scene/dataset.json") || exit 1
  eval "$loaded"
  dataset_load scene
}

# prepare_dataset: converts the inputs the programs cannot read as they are (y4m, 10- and
# 16-bit samples) and writes the per-frame value files, into $OUT/<dataset>/.
prepare_dataset() {
  [ "$DS_PREPARE" = 1 ] || return 0
  sequence prepare --out "$OUT" --modes "$MODES" "$DS_DESCRIPTION" || exit 1
}

# ds_texture CAM: the picture of CAM as the current run may use it. A camera whose picture is
# no ground truth answers only while it is one of the run's input cameras.
ds_texture() {
  [ -n "$1" ] || return 0
  local file=${DS_TEXTURE[$1]:-}
  [ -n "$file" ] || return 0
  if [ -z "${DS_TRUTH[$1]:-}" ] && [ "$1" != "${CAM1:-}" ] && [ "$1" != "${CAM2:-}" ] && [ "$1" != "${CAM3:-}" ]; then
    return 0
  fi
  if [ -f "$file" ]; then echo "$file"; fi
}

ds_depth() {
  [ -n "$1" ] || return 0
  echo "${DS_DEPTH[$1]:-}"
}

# placement NAME MODE: the roles of the current dataset in MODE's group, as scripts/sequence.py
# worked them out (the description's overrides, the role rule for the rest).
placement() {
  local ds=$1 var
  mode_row "$2" || die "unknown mode '$2'"
  [ -n "${DS_ROLE[$M_GROUP:CAM1]+set}" ] || die "no camera placement for $ds in the $M_GROUP modes"
  for var in CAM1 CAM2 CAM3 DP_VCAM1 DP_VCAM2 RP_VCAM1 RP_VCAM2 ADD1 ADD2 ADD3 ADD4 T1 T2 T3 T4 T6 T7 T8 T9; do
    printf -v "$var" '%s' "${DS_ROLE[$M_GROUP:$var]}"
  done
}

# range_values: appends to CFG_COMMON the depth ranges of cameras 1-3, or in per-frame value
# mode (NearestDepthValue1 = FarthestDepthValue1 = 0) the value files of every camera of the
# run: Near/Far/Trans 1-3, the merge cameras' (depthpack), the virtual and additional cameras'
# (residualpack), and the NFT file (viewsynth). The keys left empty drop out of the files.
range_values() {
  local pairs=() key var camera
  if [ "$DS_PERFRAME" = 0 ]; then
    pairs=(NEAR1="${DS_NEAR[$CAM1]}" FAR1="${DS_FAR[$CAM1]}" NEAR2="${DS_NEAR[$CAM2]}" FAR2="${DS_FAR[$CAM2]}")
    if [ -n "$CAM3" ]; then
      pairs+=(NEAR3="${DS_NEAR[$CAM3]}" FAR3="${DS_FAR[$CAM3]}")
    else
      pairs+=(NEAR3= FAR3=)
    fi
  else
    pairs=(NEAR1=0 FAR1=0 NEAR2= FAR2= NEAR3= FAR3=)
  fi
  for key in 1:CAM1 2:CAM2 3:CAM3 DV1:DP_VCAM1 DV2:DP_VCAM2 RV1:RP_VCAM1 RV2:RP_VCAM2 \
    A1:ADD1 A2:ADD2 A3:ADD3 A4:ADD4; do
    var=${key#*:}
    key=${key%%:*}
    camera=${!var}
    if [ "$DS_PERFRAME" = 1 ] && [ -n "$camera" ]; then
      pairs+=(PF_NEAR$key="${DS_NEAR[$camera]}" PF_FAR$key="${DS_FAR[$camera]}" PF_TRANS$key="${DS_XFILE[$camera]}")
    else
      pairs+=(PF_NEAR$key= PF_FAR$key= PF_TRANS$key=)
    fi
  done
  if [ "$DS_PERFRAME" = 1 ]; then pairs+=(PF_NFT="${DS_NFT[$M_GROUP]}"); else pairs+=(PF_NFT=); fi
  CFG_COMMON+=("${pairs[@]}")
}

# describe_outputs RUNDIR DEPTHBIND_DIR: a README.md in the run folder and in depthpack's folder
# giving the size and format of every sequence a person may open in a viewer (DepthBind,
# ResidualsBind, the targets), and a ready ffplay line per file on the console.
describe_outputs() {
  local rundir=$1 dpdir=$2 k file db_size rb_size
  [ -f "$dpdir/depthbind.yuv" ] || return 0
  VIEWER_ROWS=() VIEWER_LINES=()
  db_size=$(depthbind_size "$M_DP" "$DS_W" "$DS_H")
  viewer_row "$dpdir/depthbind.yuv" depthbind.yuv "$db_size" \
    "DepthBind of depthpack $M_DP: the merged depth maps, decimated, in Y (255 = nearest); U = V = 128"
  write_readme "$dpdir" "depthpack $M_DP"
  VIEWER_ROWS=() VIEWER_LINES=()
  viewer_row "$dpdir/depthbind.yuv" "../$(basename "$dpdir")/depthbind.yuv" "$db_size" \
    "DepthBind this run read"
  if [ -f "$rundir/residuals.yuv" ]; then
    rb_size=$(residualsbind_size "$rundir/residuals.yuv" "$DS_FRAMES" "$DS_W" "$DS_H")
    viewer_row "$rundir/residuals.yuv" residuals.yuv "$rb_size" \
      "ResidualsBind of residualpack $MODE: the side-view pixels the centre view and the depth cannot predict"
  fi
  for k in $(target_numbers); do
    file=$rundir/target$k.yuv
    [ -f "$file" ] || continue
    viewer_row "$file" "target$k.yuv" "${DS_W}x$DS_H" "target $k, synthesized by viewsynth at camera $(target_camera "$k")"
  done
  write_readme "$rundir" "$MODE"
  printf '    %s\n' "${VIEWER_LINES[@]}"
}

# viewer_row FILE NAME WxH WHAT: a README row for FILE (shown as NAME) and its ffplay line.
VIEWER_ROWS=() VIEWER_LINES=()
viewer_row() {
  local size=$3
  VIEWER_ROWS+=("| \`$2\` | ${size%x*} x ${size#*x} | $(( ${size%x*} * ${size#*x} * 3 / 2 )) | $4 |")
  VIEWER_LINES+=("ffplay -f rawvideo -pixel_format yuv420p -video_size $size -framerate $DS_FPS $1")
}

# write_readme DIR RUN: DIR/README.md from VIEWER_ROWS, with the ffplay line of each file.
write_readme() {
  local dir=$1 run=$2 line
  {
    echo "# $DS_NAME $run: the sequences of this folder"
    echo
    echo "Raw planar YUV 4:2:0 (ffmpeg's yuv420p), 8 bits a sample, no header: per frame the Y plane,"
    echo "then U, then V, row by row; the chroma planes have half the width and height."
    echo "$(frames_text "$DS_FRAMES") at $DS_FPS frames per second (the rate of the input sequence)."
    echo
    echo "| file | picture (W x H) | bytes per frame | what |"
    echo "|---|---|---|---|"
    for line in "${VIEWER_ROWS[@]}"; do echo "$line"; done
    echo
    echo "To watch one:"
    echo
    echo '```'
    for line in "${VIEWER_LINES[@]}"; do echo "$line"; done
    echo '```'
  } >"$dir/README.md"
}
