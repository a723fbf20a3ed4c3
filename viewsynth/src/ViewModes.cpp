#include "viewsynth/ViewModes.h"

namespace view_synthesis::viewsynth {

namespace {

constexpr Extent H = Extent::Half;
constexpr Extent F = Extent::Full;

// HALF_QUARTER_STACK reads ResidualsBind frames of the size residualpack writes
// (H x W/2, data in the upper H/2 rows) and unpacks their upper H/2 x W/2 region.
const std::vector<ViewMode> kModes = {
    // name, code, views, family,
    //   residual frame rows/cols, read, reduced rows, bands L/R,
    //   depth frame rows/cols, restore, bands L/R, second vertical pass
    {"QUARTER", 3, 2, ModeFamily::TwoView,
     H, H, ResidualRead::Whole, H, {kWholePicture, kNoPicture},
     H, H, DepthRestore::Upsample, {kWholePicture, kNoPicture}, false},
    {"QUARTER_L", 13, 2, ModeFamily::TwoView,
     F, F, ResidualRead::UpperRows, H, {kWholePicture, kNoPicture},
     H, H, DepthRestore::Upsample, {kWholePicture, kNoPicture}, false},
    {"QUARTER_STACK", 4, 3, ModeFamily::Stack,
     F, H, ResidualRead::Whole, F, {1, 2},
     F, H, DepthRestore::Upsample, {1, 2}, false},
    {"HALF_QUARTER_STACK", 6, 3, ModeFamily::Stack,
     F, H, ResidualRead::UpperRows, H, {1, 2},
     H, H, DepthRestore::Upsample, {1, 2}, true},
    {"QUARTER_ODD", 7, 3, ModeFamily::Odd,
     F, H, ResidualRead::Whole, F, {1, 2},
     H, H, DepthRestore::Upsample, {3, kNoPicture}, false},
    {"QUARTER_ODD_L", 8, 3, ModeFamily::Odd,
     F, F, ResidualRead::LeftColumns, F, {1, 2},
     H, H, DepthRestore::Upsample, {3, kNoPicture}, false},
    {"FULL_ODD_L", 10, 3, ModeFamily::Odd,
     F, F, ResidualRead::LeftColumns, F, {1, 2},
     F, F, DepthRestore::Copy, {kNoPicture, kNoPicture}, false},
};

// NFT triples of targets 1, 3, 7 and 9.
constexpr int kTriple1 = 0;
constexpr int kTriple3 = 2;
constexpr int kTriple7 = 6;
constexpr int kTriple9 = 8;

}  // namespace

const std::vector<ViewMode>& ViewModeTable() { return kModes; }

const ViewMode* FindViewMode(int code) {
  for (const ViewMode& mode : kModes)
    if (mode.code == code) return &mode;
  return nullptr;
}

std::vector<ModeRow> ViewModeRows() {
  std::vector<ModeRow> rows;
  for (const ViewMode& mode : kModes) rows.push_back({mode.name, mode.code, mode.views});
  return rows;
}

TargetRoles RolesOf(ModeFamily family, int slot) {
  const bool left = SideOfSlot(slot) == kLeftSide;
  TargetRoles roles{};
  roles.sideCamera = left ? kCamera1 : kCamera3;
  roles.sideTriple = left ? kTriple1 : kTriple9;
  if (family == ModeFamily::Odd) {
    roles.referenceCamera = kCamera2;
    roles.referenceTriple = kCentreTriple;
  } else {
    // The packed maps were merged at the cameras of targets 3 and 7.
    roles.referenceCamera = left ? TargetCameraOfSlot(2) : TargetCameraOfSlot(5);
    roles.referenceTriple = left ? kTriple3 : kTriple7;
  }
  roles.sideDirection = left ? ScanDirection::RightToLeft : ScanDirection::LeftToRight;
  return roles;
}

}  // namespace view_synthesis::viewsynth
