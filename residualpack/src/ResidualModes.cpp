/*
 * Keeps the packing modes as one table and derives a frame's layout from a row. The lookup by code
 * and the list of name, code and views both walk that table, and GeometryOf turns a found row plus
 * the picture size into row counts and frame sizes. ParseOffset stands apart and reads the text of
 * the Offset setting.
 */
#include "residualpack/ResidualModes.h"

namespace view_synthesis::residualpack {

const std::vector<ResidualMode>& ResidualModeTable() {
  static const std::vector<ResidualMode> table = {
      {"QUARTER", 3, 2, false, 2, 1, DepthRestore::HalfBands, 1, ResidualStack::LeftOnly, false},
      {"QUARTER_L", 13, 2, false, 2, 1, DepthRestore::HalfBands, 1, ResidualStack::LeftOnly, true},
      {"QUARTER_STACK", 4, 3, false, 2, 2, DepthRestore::HalfBands, 2, ResidualStack::LeftAboveRight, false},
      {"HALF_QUARTER_STACK", 6, 3, false, 2, 1, DepthRestore::QuarterBands, 2, ResidualStack::QuarterHeight,
       false},
      {"QUARTER_ODD", 7, 3, true, 2, 1, DepthRestore::HalfBands, 1, ResidualStack::LeftAboveRight, false},
      {"QUARTER_ODD_L", 8, 3, true, 2, 1, DepthRestore::HalfBands, 1, ResidualStack::LeftAboveRight, true},
      {"FULL_ODD_L", 10, 3, true, 1, 2, DepthRestore::FullSize, 1, ResidualStack::LeftAboveRight, true},
  };
  return table;
}

const ResidualMode* FindResidualMode(int code) {
  for (const ResidualMode& mode : ResidualModeTable()) {
    // The pointer stays valid because the table is a const static.
    if (mode.code == code) return &mode;
  }
  return nullptr;
}

std::vector<ModeRow> ResidualModeRows() {
  std::vector<ModeRow> rows;
  for (const ResidualMode& mode : ResidualModeTable()) rows.push_back({mode.name, mode.code, mode.views});
  return rows;
}

bool ParseOffset(const std::string& text, bool* flag) {
  struct OffsetName {
    const char* name;
    bool value;
  };
  // Matching is case-sensitive, empty text counts as NO, and unknown text leaves flag untouched.
  static const OffsetName kOffsets[] = {{"YES", true}, {"NO", false}, {"", false}};
  for (const OffsetName& entry : kOffsets) {
    if (text == entry.name) {
      *flag = entry.value;
      return true;
    }
  }
  return false;
}

PackedGeometry GeometryOf(const ResidualMode& mode, int width, int height) {
  PackedGeometry g{};
  const int halfHeight = height / 2;
  g.depthBindWidth = width / mode.depthWidthDivisor;
  // A depthHeightNum of 1 gives half the height, 2 the full height.
  g.depthBindHeight = height * mode.depthHeightNum / 2;
  switch (mode.stack) {
    case ResidualStack::LeftOnly:
      g.stackRows = g.dataRows = g.leftRows = halfHeight;
      g.rightStart = halfHeight;
      g.rightRows = 0;
      g.sourceRowStep = 2;
      break;
    case ResidualStack::LeftAboveRight:
      g.stackRows = g.dataRows = height;
      g.leftRows = g.rightRows = g.rightStart = halfHeight;
      g.sourceRowStep = 2;
      break;
    case ResidualStack::QuarterHeight:
      g.stackRows = height;
      g.dataRows = halfHeight;
      g.leftRows = g.rightStart = halfHeight / 2;
      // Takes the remainder, so an odd half height loses no row: height 6 gives halfHeight 3,
      // leftRows 1 and rightRows 2.
      g.rightRows = halfHeight - g.rightStart;
      g.sourceRowStep = 4;
      break;
  }
  // At 256x192 a LeftOnly stack gives 128x96, or 256x192 with fullSizeFrame.
  g.frameWidth = mode.fullSizeFrame ? width : width / 2;
  g.frameHeight = mode.fullSizeFrame ? height : g.stackRows;
  return g;
}

}  // namespace view_synthesis::residualpack
