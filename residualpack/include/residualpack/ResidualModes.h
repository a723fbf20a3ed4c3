#pragma once

#include <string>
#include <vector>

#include "common/RunDriver.h"

// The packing modes of residualpack as data: which DepthBind layout each mode
// reads and how it restores the depth maps, which camera the depth belongs to,
// and where the two residuals go in the ResidualsBind frame. The rows follow
// the common mode table (common/PackedModes.h); residualpack adds the restore.
namespace view_synthesis::residualpack {

// How the full-size depth maps are restored from one DepthBind frame.
enum class DepthRestore {
  FullSize,        // the DepthBind luma is the depth map, no resampling
  HalfBands,       // sharpen, then per band: 2x rows spread + odd column fill
  QuarterBands,    // sharpen, then per band: 2x rows spread, 2x rows in place, odd column fill
};

// How the reduced residuals are stacked in the packed picture.
enum class ResidualStack {
  LeftOnly,        // two-view: the left residual alone, H/2 rows
  LeftAboveRight,  // left residual rows 0..H/2-1, right residual rows H/2..H-1
  QuarterHeight,   // every second reduced row of both, in the upper half; lower half 0
};

struct ResidualMode {
  const char* name;
  int code;
  int views;  // 2 or 3
  bool depthAtCentre;  // ODD modes: the packed depth is the centre camera's
  // DepthBind frame: width = W / depthWidthDivisor, height = H * depthHeightNum / 2.
  int depthWidthDivisor;
  int depthHeightNum;
  DepthRestore restore;
  int depthMaps;          // 1, or 2 (one per side)
  ResidualStack stack;
  bool fullSizeFrame;     // _L modes: a W x H frame with the fill colour beside the data
};

// The mode table in the order the mode check compares it (that of the common table).
const std::vector<ResidualMode>& ResidualModeTable();
// The row of a mode code; nullptr for a code outside the table.
const ResidualMode* FindResidualMode(int code);
// The table as the run driver's mode rows.
std::vector<ModeRow> ResidualModeRows();

// Offset table: "YES" true, "NO" false, empty false. Returns false for any
// other text (the flag is then left unchanged).
bool ParseOffset(const std::string& text, bool* flag);

// Sizes derived from a mode and the view size W x H (both even).
struct PackedGeometry {
  int depthBindWidth, depthBindHeight;  // DepthBind frame read
  int stackRows;        // rows of the stacked picture and its guide
  int dataRows;         // rows of the stacked picture that carry residuals
  int leftRows;         // reduced left residual rows placed from row 0
  int rightStart;       // first row of the right residual
  int rightRows;        // reduced right residual rows placed from rightStart
  int sourceRowStep;    // view rows between consecutive stacked rows (2 or 4)
  int frameWidth, frameHeight;  // ResidualsBind frame
};
PackedGeometry GeometryOf(const ResidualMode& mode, int width, int height);

}  // namespace view_synthesis::residualpack
