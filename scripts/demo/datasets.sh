# Datasets of the demo and where each mode puts its cameras (sourced by scripts/demo.sh).
#
# dataset_load NAME sets:
#   DS_W DS_H DS_FRAMES   picture size and frame count
#   DS_NEAR DS_FAR        depth range of every camera
#   DS_CAMERA_FILE        camera parameter file
#   DS_REAL               1 for captured data, 0 for the generated scene
# and the functions below answer per camera name:
#   ds_texture CAM        texture sequence, empty when the camera has no picture
#   ds_depth CAM          depth sequence
#
# placement NAME MODE sets the camera roles of a run in a residualpack/viewsynth mode:
#   CAM1 CAM2 CAM3                  left, centre, right camera (CAM3 empty in two-view modes)
#   DP_VCAM1 DP_VCAM2               depthpack's merge cameras
#   RP_VCAM1 RP_VCAM2 ADD1..ADD4    residualpack's virtual and additional cameras
#   T1..T4 T6..T9                   viewsynth's targets (T6..T9 empty in two-view modes)

# The generated scene (mkscene): cameras cam1, target1 ... target4, cam2,
# target6 ... target9, cam3 on one line, left to right, each with a rendered picture.
# Its camera roles per mode come from the configuration files mkscene writes beside it,
# so that mkscene's table of them is their only place.
SCENE_BASELINE=50
SCENE_NEAR=1000
SCENE_FAR=4000
SCENE_SEED=1

json_value() {  # json_value FILE KEY -> the number stored under "KEY"
  sed -n "s/.*\"$2\": *\([-0-9.eE+]*\).*/\1/p" "$1" | head -n 1
}

dataset_load() {
  DS_NAME=$1
  case $1 in
    moebius|reindeer)
      DS_DIR=$DATA_DIR/middlebury2005-$1
      local json=$DS_DIR/dataset.json
      [ -r "$json" ] || die "missing $json (the Middlebury sample data; the repository holds it in data/)"
      DS_W=$(json_value "$json" width)
      DS_H=$(json_value "$json" height)
      DS_FRAMES=$(json_value "$json" frames)
      DS_NEAR=$(json_value "$json" z_near)
      DS_FAR=$(json_value "$json" z_far)
      DS_CAMERA_FILE=$DS_DIR/cameras.txt
      DS_REAL=1
      ;;
    scene)
      DS_DIR=$OUT/scene
      DS_W=${SCENE_SIZE%x*}
      DS_H=${SCENE_SIZE#*x}
      DS_FRAMES=$SCENE_FRAMES
      DS_NEAR=$SCENE_NEAR
      DS_FAR=$SCENE_FAR
      DS_CAMERA_FILE=$DS_DIR/cameras.txt
      DS_REAL=0
      ;;
    *) die "unknown dataset '$1' (moebius, reindeer, scene)" ;;
  esac
}

ds_texture() {
  local file
  case $DS_NAME in
    moebius|reindeer)
      file=$DS_DIR/${DS_NAME}_$1_${DS_W}x${DS_H}.yuv ;;
    scene)
      case $1 in
        cam[123]) file=$DS_DIR/view${1#cam}.yuv ;;
        target[1-9]) file=$DS_DIR/truth${1#target}.yuv ;;
        *) file= ;;
      esac ;;
  esac
  if [ -n "$file" ] && [ -f "$file" ]; then echo "$file"; fi
}

ds_depth() {
  case $DS_NAME in
    moebius|reindeer) echo "$DS_DIR/${DS_NAME}_depth_$1_${DS_W}x${DS_H}.yuv" ;;
    scene) echo "$DS_DIR/depth${1#cam}.yuv" ;;
  esac
}

# The Middlebury scenes: viewsynth takes each warp's direction from the positions of its
# cameras, so a target may sit anywhere on the line, on either side of the camera of its
# depth map (the centre camera in the odd modes, target 3 and target 7 otherwise).
# Targets are numbered left to right on both sides.
# residualpack's virtual camera is the depth camera outside the odd modes; its first
# additional camera lies on the far side of it from the centre camera, the second on the
# near side (residualpack warps the depth to the second one in the opposite direction).
placement() {
  local ds=$1
  mode_row "$2" || die "unknown mode '$2'"
  CAM3= DP_VCAM2= RP_VCAM2= ADD3= ADD4= T6= T7= T8= T9=
  case $ds:$M_GROUP in
    moebius:odd|reindeer:odd)
      # Real cameras 40 mm apart: cam1 -80, cam2 -40, cam3 0, cam4 +40, cam5 +80;
      # virtual cam1_5 -60, cam2_5 -20, cam3_5 +20, cam4_5 +60 (no pictures).
      CAM1=cam1 CAM2=cam3 CAM3=cam5
      DP_VCAM1=cam3
      RP_VCAM1=cam2 ADD1=cam1_5 ADD2=cam2_5
      RP_VCAM2=cam4 ADD3=cam3_5 ADD4=cam4_5
      T1=cam1 T2=cam1_5 T3=cam2 T4=cam2_5
      T6=cam3_5 T7=cam4 T8=cam4_5 T9=cam5 ;;
    moebius:two|reindeer:two)
      # Two views with measured depth at both: cam1 left, cam5 centre; cam2, cam3 and
      # cam4 held out between them. The depth map is merged at cam3 (target 3), half-way,
      # so that no target lies more than 40 mm from it; cam2 lies left of it, cam4 right.
      CAM1=cam1 CAM2=cam5
      DP_VCAM1=cam3
      RP_VCAM1=cam3 ADD1=cam2 ADD2=cam4
      T1=cam2 T2=cam2_5 T3=cam3 T4=cam4 ;;
    moebius:stack|reindeer:stack)
      # Left map merged at cam2 (target 3), right map at cam4 (target 7); targets
      # numbered left to right on both sides, as in the odd modes.
      CAM1=cam1 CAM2=cam3 CAM3=cam5
      DP_VCAM1=cam2 DP_VCAM2=cam4
      RP_VCAM1=cam2 ADD1=cam1_5 ADD2=cam2_5
      RP_VCAM2=cam4 ADD3=cam3_5 ADD4=cam4_5
      T1=cam1 T2=cam1_5 T3=cam2 T4=cam2_5
      T6=cam3_5 T7=cam4 T8=cam4_5 T9=cam5 ;;
    scene:*) scene_placement "$2" ;;
    *) die "no camera placement for $ds in the $M_GROUP modes" ;;
  esac
}

cfg_value() {  # cfg_value FILE KEY -> the value of KEY in a configuration file (last one wins)
  awk -v k="$2" '$1 == k { v = $2 } END { print v }' "$1"
}

# scene_placement MODE: the roles of mkscene's configuration files of MODE.
scene_placement() {
  local dp=$DS_DIR/depthpack_$M_DP.cfg rp=$DS_DIR/residualpack_$1.cfg vs=$DS_DIR/viewsynth_$1.cfg f k
  for f in "$dp" "$rp" "$vs"; do
    [ -r "$f" ] || die "missing $f (mkscene writes it with the scene)"
  done
  CAM1=$(cfg_value "$vs" CameraName1) CAM2=$(cfg_value "$vs" CameraName2) CAM3=$(cfg_value "$vs" CameraName3)
  DP_VCAM1=$(cfg_value "$dp" VertualCameraName1) DP_VCAM2=$(cfg_value "$dp" VertualCameraName2)
  RP_VCAM1=$(cfg_value "$rp" VertualCameraName1) RP_VCAM2=$(cfg_value "$rp" VertualCameraName2)
  for k in 1 2 3 4; do
    printf -v "ADD$k" '%s' "$(cfg_value "$rp" AddCameraName$k)"
  done
  for k in 1 2 3 4 6 7 8 9; do
    printf -v "T$k" '%s' "$(cfg_value "$vs" TargetCameraName$k)"
  done
}
