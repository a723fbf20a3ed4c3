# Modes of residualpack and viewsynth as the demo needs them (sourced by scripts/demo.sh).
# One row per mode: name, depthpack mode feeding it, placement group, ResidualsBind width
# (as a fraction of the picture width: "half" or "full").
MODE_TABLE="
QUARTER             QUARTER             two   half
QUARTER_L           QUARTER             two   full
QUARTER_STACK       QUARTER_STACK       stack half
HALF_QUARTER_STACK  HALF_QUARTER_STACK  stack half
QUARTER_ODD         QUARTER_ODD         odd   half
QUARTER_ODD_L       QUARTER_ODD         odd   full
FULL_ODD_L          FULL_ODD            odd   full
"
DEFAULT_MODES="QUARTER_ODD_L QUARTER_L"

all_modes() { echo "$MODE_TABLE" | awk 'NF { print $1 }' | tr '\n' ' '; }

mode_row() {  # mode_row MODE -> sets M_DP M_GROUP M_RB_WIDTH; false for an unknown mode
  local row
  row=$(echo "$MODE_TABLE" | awk -v m="$1" '$1 == m')
  [ -n "$row" ] || return 1
  read -r _ M_DP M_GROUP M_RB_WIDTH <<<"$row"
}

# Luma size of a DepthBind frame of depthpack mode $1 for a W x H picture.
depthbind_size() {
  local w=$2 h=$3
  case $1 in
    QUARTER|HALF_QUARTER_STACK|QUARTER_ODD) echo "$((w / 2))x$((h / 2))" ;;
    QUARTER_STACK) echo "$((w / 2))x$h" ;;
    FULL_ODD) echo "${w}x$h" ;;
  esac
}

# Luma size of the ResidualsBind frames in FILE holding FRAMES frames, for a W x H picture:
# the width follows from the mode, the height from the file size (residualpack and
# viewsynth agree on it; the demo only needs it for the previews and the codec).
residualsbind_size() {  # residualsbind_size FILE FRAMES W H
  local bytes width
  bytes=$(stat -c %s "$1")
  if [ "$M_RB_WIDTH" = half ]; then width=$(($3 / 2)); else width=$3; fi
  echo "${width}x$((bytes / $2 * 2 / 3 / width))"
}
