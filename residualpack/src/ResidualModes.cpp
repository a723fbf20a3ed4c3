/*
 * Joins the common reader modes with the depth restore each one needs into residualpack's mode
 * table, looks modes up by code, and turns a mode plus a view size into picture sizes and row
 * ranges. The join is checked at compile time, so deriving the table at run time has no error
 * path.
 */
#include "residualpack/ResidualModes.h"

#include <iterator>
#include <string_view>

#include "common/PackedModes.h"

namespace view_synthesis::residualpack {

namespace {

// residualpack's own part of each mode: how it restores the full-size depth
// maps from the DepthBind the mode reads.
struct RestoreChoice {
  const char* name;
  DepthRestore restore;
};

constexpr RestoreChoice kRestoreChoices[] = {
    {"QUARTER", DepthRestore::HalfBands},
    {"QUARTER_L", DepthRestore::HalfBands},
    {"QUARTER_STACK", DepthRestore::HalfBands},
    {"HALF_QUARTER_STACK", DepthRestore::QuarterBands},
    {"QUARTER_ODD", DepthRestore::HalfBands},
    {"QUARTER_ODD_L", DepthRestore::HalfBands},
    {"FULL_ODD_L", DepthRestore::FullSize},
};

constexpr const RestoreChoice* FindChoice(std::string_view name) {
  for (const RestoreChoice& c : kRestoreChoices)
    if (name == c.name) return &c;
  return nullptr;
}

// The merged-map rows between DepthBind band rows each restore undoes.
constexpr int RowStepOf(DepthRestore restore) {
  return restore == DepthRestore::FullSize ? 1 : restore == DepthRestore::HalfBands ? 2 : 4;
}

// Every mode of the common table has its restore choice, and it undoes the
// band row step of the DepthBind the mode reads.
constexpr bool ChoicesFitTheTable() {
  // The size check catches a choice whose mode has left the common table, which the loop over the
  // common modes would miss.
  if (std::size(kRestoreChoices) != kReaderModes.size()) return false;
  for (const ReaderMode& m : kReaderModes) {
    const RestoreChoice* c = FindChoice(m.mode);
    if (c == nullptr || RowStepOf(c->restore) != DepthBindOf(m).layout.RowStep()) return false;
  }
  return true;
}
static_assert(ChoicesFitTheTable(), "residualpack's restore choices do not fit the common mode table");

ResidualStack StackOf(const PackedLayout& residuals) {
  if (residuals.bands == 1) return ResidualStack::LeftOnly;
  return residuals.dataHeightDivisor == 1 ? ResidualStack::LeftAboveRight : ResidualStack::QuarterHeight;
}

ResidualMode Derive(const ReaderMode& m) {
  const DepthBindFormat& depthBind = DepthBindOf(m);
  ResidualMode mode{};
  mode.name = m.mode;
  mode.code = m.code;
  mode.views = depthBind.views;
  mode.depthAtCentre = depthBind.group == ModeGroup::Odd;
  mode.depthWidthDivisor = depthBind.layout.frameWidthDivisor;
  // Counted in halves to keep GeometryOf in integers: divisor 1 gives 2, the full height; divisor
  // 2 gives 1, half of it.
  mode.depthHeightNum = 2 / depthBind.layout.frameHeightDivisor;
  // No null test is needed: the static_assert above proves that each common mode has a choice.
  mode.restore = FindChoice(m.mode)->restore;
  mode.depthMaps = depthBind.layout.bands;
  mode.stack = StackOf(m.residualsBind);
  mode.fullSizeFrame = m.residualsBind.frameWidthDivisor == 1;
  return mode;
}

}  // namespace

const std::vector<ResidualMode>& ResidualModeTable() {
  // Built once, on the first call, and not changed afterwards, so pointers handed out by
  // FindResidualMode stay valid while callers keep them.
  static const std::vector<ResidualMode> table = [] {
    std::vector<ResidualMode> rows;
    for (const ReaderMode& m : kReaderModes) rows.push_back(Derive(m));
    return rows;
  }();
  return table;
}

const ResidualMode* FindResidualMode(int code) {
  for (const ResidualMode& mode : ResidualModeTable()) {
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
  // The match is exact and case-sensitive; empty text counts as NO, and unknown text leaves the
  // flag untouched.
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
    // Height 768 gives 768 stack rows but 384 data rows: left in 0 to 191, right in 192 to 383,
    // each taking every fourth view row.
    case ResidualStack::QuarterHeight:
      g.stackRows = height;
      g.dataRows = halfHeight;
      g.leftRows = g.rightStart = halfHeight / 2;
      // The remainder rather than a second halving, so both sides fill dataRows exactly: a
      // halfHeight of 541 splits into 270 and 271.
      g.rightRows = halfHeight - g.rightStart;
      g.sourceRowStep = 4;
      break;
  }
  g.frameWidth = mode.fullSizeFrame ? width : width / 2;
  // A full-size frame may exceed the stack: LeftOnly at height 768 has 384 stack rows in a 768-row
  // frame.
  g.frameHeight = mode.fullSizeFrame ? height : g.stackRows;
  return g;
}

}  // namespace view_synthesis::residualpack
