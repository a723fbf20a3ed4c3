#include "viewsynth/ViewModes.h"

#include <iterator>
#include <string_view>

#include "common/PackedModes.h"

namespace view_synthesis::viewsynth {

namespace {

// viewsynth's own part of each mode: how it reads the two packed frames. The
// sizes of the frames come from the common table (common/PackedModes.h).
struct ReadChoice {
  const char* name;
  ResidualRead residualRead;
  int residualBand[2];
  DepthRestore depthRestore;
  int depthBand[2];
  bool secondVerticalPass;
};

// HALF_QUARTER_STACK reads ResidualsBind frames of the size residualpack writes
// (H x W/2, data in the upper H/2 rows) and unpacks their upper H/2 x W/2 region.
constexpr ReadChoice kReadChoices[] = {
    // name, residual read, bands L/R, depth restore, bands L/R, second vertical pass
    {"QUARTER", ResidualRead::Whole, {kWholePicture, kNoPicture}, DepthRestore::Upsample,
     {kWholePicture, kNoPicture}, false},
    {"QUARTER_L", ResidualRead::UpperRows, {kWholePicture, kNoPicture}, DepthRestore::Upsample,
     {kWholePicture, kNoPicture}, false},
    {"QUARTER_STACK", ResidualRead::Whole, {1, 2}, DepthRestore::Upsample, {1, 2}, false},
    {"HALF_QUARTER_STACK", ResidualRead::UpperRows, {1, 2}, DepthRestore::Upsample, {1, 2}, true},
    {"QUARTER_ODD", ResidualRead::Whole, {1, 2}, DepthRestore::Upsample, {3, kNoPicture}, false},
    {"QUARTER_ODD_L", ResidualRead::LeftColumns, {1, 2}, DepthRestore::Upsample, {3, kNoPicture}, false},
    {"FULL_ODD_L", ResidualRead::LeftColumns, {1, 2}, DepthRestore::Copy, {kNoPicture, kNoPicture}, false},
};

constexpr const ReadChoice* FindChoice(std::string_view name) {
  for (const ReadChoice& c : kReadChoices)
    if (name == c.name) return &c;
  return nullptr;
}

// The read that takes the data region out of the frame.
constexpr ResidualRead ReadOf(const PackedLayout& l) {
  if (l.dataHeightDivisor > l.frameHeightDivisor) return ResidualRead::UpperRows;
  return l.dataWidthDivisor > l.frameWidthDivisor ? ResidualRead::LeftColumns : ResidualRead::Whole;
}

// Every mode of the common table has its read choice, and the choice fits the
// frames: the read takes out the data region, one band per residual side and
// per packed depth map, a plain copy of a full-size DepthBind, and the second
// vertical pass where the bands are a quarter of the height.
constexpr bool ChoicesFitTheTable() {
  if (std::size(kReadChoices) != kReaderModes.size()) return false;
  for (const ReaderMode& m : kReaderModes) {
    const ReadChoice* c = FindChoice(m.mode);
    const PackedLayout& residuals = m.residualsBind;
    const PackedLayout& depth = DepthBindOf(m).layout;
    if (c == nullptr || c->residualRead != ReadOf(residuals)) return false;
    if ((c->residualBand[1] != kNoPicture) != (residuals.bands == 2)) return false;
    if ((c->depthRestore == DepthRestore::Copy) != (depth.RowStep() == 1)) return false;
    if ((c->depthBand[1] != kNoPicture) != (depth.bands == 2)) return false;
    if ((c->depthBand[0] == kNoPicture) != (c->depthRestore == DepthRestore::Copy)) return false;
    if (c->secondVerticalPass != (depth.RowStep() == 4) || c->secondVerticalPass != (residuals.RowStep() == 4))
      return false;
  }
  return true;
}
static_assert(ChoicesFitTheTable(), "viewsynth's read choices do not fit the common mode table");

constexpr Extent ExtentOfDivisor(int divisor) { return divisor == 1 ? Extent::Full : Extent::Half; }

constexpr ModeFamily FamilyOf(ModeGroup group) {
  return group == ModeGroup::TwoView ? ModeFamily::TwoView
                                     : group == ModeGroup::Stack ? ModeFamily::Stack : ModeFamily::Odd;
}

ViewMode Derive(const ReaderMode& m) {
  const DepthBindFormat& depthBind = DepthBindOf(m);
  const ReadChoice& c = *FindChoice(m.mode);
  ViewMode mode{};
  mode.name = m.mode;
  mode.code = m.code;
  mode.views = depthBind.views;
  mode.family = FamilyOf(depthBind.group);
  mode.residualFrameRows = ExtentOfDivisor(m.residualsBind.frameHeightDivisor);
  mode.residualFrameCols = ExtentOfDivisor(m.residualsBind.frameWidthDivisor);
  mode.residualRead = c.residualRead;
  mode.residualReducedRows = ExtentOfDivisor(m.residualsBind.dataHeightDivisor);
  mode.residualBand[0] = c.residualBand[0];
  mode.residualBand[1] = c.residualBand[1];
  mode.depthFrameRows = ExtentOfDivisor(depthBind.layout.frameHeightDivisor);
  mode.depthFrameCols = ExtentOfDivisor(depthBind.layout.frameWidthDivisor);
  mode.depthRestore = c.depthRestore;
  mode.depthBand[0] = c.depthBand[0];
  mode.depthBand[1] = c.depthBand[1];
  mode.secondVerticalPass = c.secondVerticalPass;
  return mode;
}

// NFT triples of targets 1, 3, 7 and 9.
constexpr int kTriple1 = 0;
constexpr int kTriple3 = 2;
constexpr int kTriple7 = 6;
constexpr int kTriple9 = 8;

}  // namespace

const std::vector<ViewMode>& ViewModeTable() {
  static const std::vector<ViewMode> table = [] {
    std::vector<ViewMode> rows;
    for (const ReaderMode& m : kReaderModes) rows.push_back(Derive(m));
    return rows;
  }();
  return table;
}

const ViewMode* FindViewMode(int code) {
  for (const ViewMode& mode : ViewModeTable())
    if (mode.code == code) return &mode;
  return nullptr;
}

std::vector<ModeRow> ViewModeRows() {
  std::vector<ModeRow> rows;
  for (const ViewMode& mode : ViewModeTable()) rows.push_back({mode.name, mode.code, mode.views});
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
