#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "common/PackedModes.h"

namespace view_synthesis::depthpack {

// Camera slots of the settings object: the three real cameras (left, centre,
// right) and the two merge cameras. The same index names the camera's group of
// per-frame value files (Near1/Far1/Trans1 ... NearV2/FarV2/TransV2).
enum SlotId { kCamera1 = 0, kCamera2 = 1, kCamera3 = 2, kMergeCamera1 = 3, kMergeCamera2 = 4 };
constexpr int kCameraSlots = 5;
constexpr int kNoCamera = -1;

// The cameras one merge engine combines: A is warped left to right, B right to
// left, C left to right (or taken unwarped, see DepthPackMode::centreUnwarped);
// the merged map is formed at mergeSlot.
struct MergeRoles {
  int sourceA;
  int sourceB;
  int sourceC;  // kNoCamera in the two-view mode
  int mergeSlot;
};

// One packing mode as data: its name, code and DepthBind layout from the
// common mode table (common/PackedModes.h), and depthpack's own choices: which
// cameras each merged map combines and how.
//
// Packed frame: (W / widthDivisor) x (H / heightDivisor). Its luma holds one
// band (M1) or two bands (M1 in rows [0, h/2), M2 in rows [h/2, h)); band row
// j, column k takes M(rowStep * j, widthDivisor * k).
struct DepthPackMode {
  const char* name;
  int code;
  int views;
  int widthDivisor;
  int heightDivisor;
  int bandCount;
  int rowStep;
  int engineCount;             // merged maps: M1, and M2 in the stack modes (one per band)
  MergeRoles engines[2];
  bool centreUnwarped;         // C enters the merge as read (the odd modes)

  // The two-view mode: mean of A and B, no C.
  bool twoView() const { return views == 2; }
};

constexpr size_t kDepthPackModeCount = kDepthBindFormats.size();

// The modes in the order the mode check compares them (that of the common table).
const std::array<DepthPackMode, kDepthPackModeCount>& depthPackModes();

// The mode called exactly `name` (case-sensitive), or nullptr.
const DepthPackMode* findDepthPackMode(const std::string& name);

// The mode with this code; the code must be one of the table's.
const DepthPackMode& depthPackModeByCode(int code);

// Whether the run with this Mode text needs the camera slot (its record and
// its per-frame value files). A text outside the table needs all five slots.
bool modeUsesSlot(const std::string& modeText, int slot);
bool modeUsesSlot(const DepthPackMode& mode, int slot);

// Packed frame size of the mode for W x H depth maps.
inline int packedWidth(const DepthPackMode& mode, int width) { return width / mode.widthDivisor; }
inline int packedHeight(const DepthPackMode& mode, int height) { return height / mode.heightDivisor; }

}  // namespace view_synthesis::depthpack
