#pragma once

#include <vector>

#include "common/CameraPairWarper.h"
#include "common/DepthBindRestore.h"
#include "common/RunDriver.h"

// The packing modes of viewsynth as data: the frame sizes it reads (from the
// common mode table, common/PackedModes.h), how each packed sequence is
// restored to full-size pictures, and which cameras and per-frame values every
// target uses.
namespace view_synthesis::viewsynth {

// The three families of modes; each decides the camera roles of the targets.
enum class ModeFamily {
  TwoView,  // QUARTER, QUARTER_L: targets 1-4 only
  Stack,    // QUARTER_STACK, HALF_QUARTER_STACK: one packed depth map per side
  Odd,      // QUARTER_ODD, QUARTER_ODD_L, FULL_ODD_L: the centre camera's depth map
};

// A picture dimension as a share of the source size: half (W/2 or H/2) or full.
enum class Extent { Half, Full };

// How the ResidualsBind frame becomes the reduced 4:4:4 residual picture.
enum class ResidualRead {
  Whole,        // ConvertTo444 of the whole frame
  UpperRows,    // ConvertTo444FromTop, half-height flag on: the upper rows of the frame
  LeftColumns,  // ConvertTo444FromTop, half-height flag off: the left columns of the frame
};

// How the DepthBind frame becomes the full-size depth maps.
enum class DepthRestore {
  Copy,      // the luma is the depth map (ConvertTo444, no sharpening, no resampling)
  Upsample,  // sharpen, ConvertTo444, vertical 2x (by band), odd column fill
};

// Band argument of the vertical upsampling: kWholePicture picks the plain
// whole-picture operation, 1 and 2 the upper and lower band, 3 the band of all rows.
constexpr int kWholePicture = kWholeFrame;
constexpr int kNoPicture = kNoBand;

constexpr int kLeftSide = 0;
constexpr int kRightSide = 1;

struct ViewMode {
  const char* name;
  int code;
  int views;  // 2 or 3
  ModeFamily family;

  // ResidualsBind frame read per frame (4:2:0) and its reduced 4:4:4 picture,
  // which is always W/2 wide.
  Extent residualFrameRows, residualFrameCols;
  ResidualRead residualRead;
  Extent residualReducedRows;
  // Per side: the band the vertical averaging upsampler reads, or kNoPicture.
  int residualBand[2];

  // DepthBind frame read per frame (4:2:0); its 4:4:4 conversion has the same size.
  Extent depthFrameRows, depthFrameCols;
  DepthRestore depthRestore;
  // Per side: the band the vertical edge-aware upsampler reads, or kNoPicture
  // when that side has no depth map of its own (it then uses the left one).
  int depthBand[2];

  // HALF_QUARTER_STACK: the bands are H/4 rows, so a second vertical 2x pass
  // (rows in place) follows the band pass, for residuals and depth alike.
  bool secondVerticalPass;
};

// The mode table in the order the mode check compares it (that of the common table).
const std::vector<ViewMode>& ViewModeTable();
// The row of a mode code; nullptr for a code outside the table.
const ViewMode* FindViewMode(int code);
// The table as the run driver's mode rows.
std::vector<ModeRow> ViewModeRows();

// Rows or columns of an extent for a source dimension.
inline int ExtentOf(Extent extent, int full) { return extent == Extent::Half ? full / 2 : full; }

// Synthesizer slots: targets 1-4 in slots 0-3, targets 6-9 in slots 4-7.
constexpr int kTargetSlots = 8;
constexpr int kSlotsPerSide = 4;
inline int SideOfSlot(int slot) { return slot < kSlotsPerSide ? kLeftSide : kRightSide; }
// The target number (1-4, 6-9) of a slot.
inline int TargetNumberOfSlot(int slot) { return slot < kSlotsPerSide ? slot + 1 : slot + 2; }
// Synthesizer slots of a mode: 4 in the two-view modes, 8 otherwise.
inline int SlotCount(const ViewMode& mode) { return mode.views == 2 ? kSlotsPerSide : kTargetSlots; }

// Camera slots of the settings (CameraName1 ... TargetCameraName9), in lookup order.
enum CameraSlotIndex {
  kCamera1 = 0,    // left real camera
  kCamera2,        // centre real camera, the camera of View2
  kCamera3,        // right real camera
  kVirtual1,       // never looked up
  kVirtual2,       // never looked up
  kTargetCamera1,  // slots 5-8: targets 1-4
  kTargetCamera6 = kTargetCamera1 + 4,  // slots 9-12: targets 6-9
  kCameraSlots = kTargetCamera6 + 4
};
// The camera slot of a synthesizer slot's own target camera.
inline int TargetCameraOfSlot(int slot) { return kTargetCamera1 + slot; }

// NFT record: nine triples (near, far, x translation) for targets 1-4, the
// centre camera, targets 6-9.
constexpr int kNftTriples = 9;
constexpr int kNftNumbers = 3 * kNftTriples;  // 27
constexpr int kCentreTriple = 4;
// The triple index of a synthesizer slot's own target.
inline int OwnTripleOfSlot(int slot) { return slot < kSlotsPerSide ? slot : slot + 1; }

// What one target uses, by mode family and slot.
struct TargetRoles {
  int sideCamera;       // camera slot of the side camera A (its residual's camera)
  int referenceCamera;  // camera slot of the camera the depth map is seen from
  int sideTriple;       // NFT triple of the side camera
  int referenceTriple;  // NFT triple of the reference camera
  ScanDirection sideDirection;  // RightToLeft on the left side, LeftToRight on the right (see WarpScanDirection)
};
TargetRoles RolesOf(ModeFamily family, int slot);

}  // namespace view_synthesis::viewsynth
