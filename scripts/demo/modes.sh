# Modes of residualpack and viewsynth as the demo needs them (sourced by scripts/demo.sh), read
# from the programs' own mode table (depthpack --list-modes: a header line, then tab-separated
# rows; scripts/modetable.py reads the same table for the Python scripts).
DEFAULT_MODES="QUARTER_ODD_L QUARTER_L"

# One row per residualpack/viewsynth mode: name, depthpack mode feeding it, placement group,
# ResidualsBind width (as a fraction of the picture width: "half" or "full").
MODE_TABLE=
# One row per depthpack mode: name, then the divisors of the picture width and height that
# give its DepthBind frame.
DEPTHBIND_TABLE=

# load_mode_table BIN: fills MODE_TABLE and DEPTHBIND_TABLE from BIN/depthpack --list-modes;
# ends the demo with an error when the program is missing or prints no table.
load_mode_table() {
  local program=$1/depthpack text tables
  [ -x "$program" ] || die "$program is missing: the modes come from its --list-modes (build first, or check --build)"
  text=$("$program" --list-modes) || die "$program --list-modes failed (exit $?)"
  # Columns by their names in the header line; sizes "W/2" become the divisor 2, "W" 1.
  tables=$(awk -F '\t' '
    function div(size) { sub(/^[WH]\/?/, "", size); return size == "" ? 1 : size }
    NR == 1 {
      for (i = 1; i <= NF; i++) col[$i] = i
      split("programs mode group depthbind depthbind_width depthbind_height residualsbind_width", need, " ")
      for (i in need) if (!(need[i] in col)) exit 1
      next
    }
    $col["programs"] ~ /(^|,)residualpack(,|$)/ {
      width = $col["residualsbind_width"] == "W" ? "full" : "half"
      print "mode", $col["mode"], $col["depthbind"], $col["group"], width
    }
    $col["programs"] ~ /(^|,)depthpack(,|$)/ {
      print "depthbind", $col["mode"], div($col["depthbind_width"]), div($col["depthbind_height"])
    }' <<<"$text") || die "$program --list-modes printed no mode table (the header line lacks a column)"
  MODE_TABLE=$(awk '$1 == "mode" { $1 = ""; print substr($0, 2) }' <<<"$tables")
  DEPTHBIND_TABLE=$(awk '$1 == "depthbind" { $1 = ""; print substr($0, 2) }' <<<"$tables")
  [ -n "$MODE_TABLE" ] && [ -n "$DEPTHBIND_TABLE" ] || die "$program --list-modes printed no mode table"
}

all_modes() { echo "$MODE_TABLE" | awk 'NF { print $1 }' | tr '\n' ' '; }

mode_row() {  # mode_row MODE -> sets M_DP M_GROUP M_RB_WIDTH; false for an unknown mode
  local row
  row=$(echo "$MODE_TABLE" | awk -v m="$1" '$1 == m')
  [ -n "$row" ] || return 1
  read -r _ M_DP M_GROUP M_RB_WIDTH <<<"$row"
}

# depthbind_divisors MODE -> sets DB_WDIV DB_HDIV for depthpack mode MODE; false for an unknown mode.
depthbind_divisors() {
  local row
  row=$(echo "$DEPTHBIND_TABLE" | awk -v m="$1" '$1 == m')
  [ -n "$row" ] || return 1
  read -r _ DB_WDIV DB_HDIV <<<"$row"
}

# Luma size of a DepthBind frame of depthpack mode $1 for a W x H picture.
depthbind_size() {
  depthbind_divisors "$1" || return 1
  echo "$(($2 / DB_WDIV))x$(($3 / DB_HDIV))"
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
