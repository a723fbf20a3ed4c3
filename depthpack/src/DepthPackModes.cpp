#include "depthpack/DepthPackModes.h"
#include "common/Check.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace view_synthesis::depthpack {

namespace {

constexpr MergeRoles kNoEngine{kNoCamera, kNoCamera, kNoCamera, kNoCamera};

// depthpack's own part of each mode: the cameras of every merged map. QUARTER
// merges the maps of cameras 1 and 2 by their mean; the odd modes take the
// median of the side maps warped to the merge camera and the centre map as
// read; the stack modes merge all three maps at each of the two merge cameras.
struct MergeChoice {
  const char* name;
  MergeRoles engines[2];
  bool centreUnwarped;
};

constexpr MergeChoice kMergeChoices[] = {
    {"QUARTER", {{kCamera1, kCamera2, kNoCamera, kMergeCamera1}, kNoEngine}, false},
    {"QUARTER_STACK",
     {{kCamera1, kCamera2, kCamera3, kMergeCamera1}, {kCamera2, kCamera3, kCamera1, kMergeCamera2}},
     false},
    {"HALF_QUARTER_STACK",
     {{kCamera1, kCamera2, kCamera3, kMergeCamera1}, {kCamera2, kCamera3, kCamera1, kMergeCamera2}},
     false},
    {"QUARTER_ODD", {{kCamera1, kCamera3, kCamera2, kMergeCamera1}, kNoEngine}, true},
    {"FULL_ODD", {{kCamera1, kCamera3, kCamera2, kMergeCamera1}, kNoEngine}, true},
};

constexpr const MergeChoice* FindChoice(std::string_view name) {
  for (const MergeChoice& c : kMergeChoices)
    if (name == c.name) return &c;
  return nullptr;
}

constexpr bool IsEngine(const MergeRoles& r) { return r.mergeSlot != kNoCamera; }

// Every mode of the common table has its merge choice and nothing else does;
// one engine per band, a third camera exactly in the three-view modes, the
// centre map taken as read exactly where the map is the centre camera's.
constexpr bool ChoicesFitTheTable() {
  if (std::size(kMergeChoices) != kDepthBindFormats.size()) return false;
  for (const DepthBindFormat& f : kDepthBindFormats) {
    const MergeChoice* c = FindChoice(f.mode);
    if (c == nullptr || c->centreUnwarped != (f.group == ModeGroup::Odd)) return false;
    for (int e = 0; e < 2; ++e) {
      const MergeRoles& r = c->engines[e];
      if (IsEngine(r) != (e < f.layout.bands)) return false;
      if (IsEngine(r) && (r.sourceC != kNoCamera) != (f.views == 3)) return false;
    }
  }
  return true;
}
static_assert(ChoicesFitTheTable(), "depthpack's merge choices do not fit the common mode table");

constexpr std::array<DepthPackMode, kDepthPackModeCount> DeriveModes() {
  std::array<DepthPackMode, kDepthPackModeCount> modes{};
  for (size_t i = 0; i < kDepthPackModeCount; ++i) {
    const DepthBindFormat& f = kDepthBindFormats[i];
    const MergeChoice& c = *FindChoice(f.mode);
    DepthPackMode& m = modes[i];
    m.name = f.mode;
    m.code = f.code;
    m.views = f.views;
    m.widthDivisor = f.layout.dataWidthDivisor;
    m.heightDivisor = f.layout.dataHeightDivisor;
    m.bandCount = f.layout.bands;
    m.rowStep = f.layout.RowStep();
    m.engineCount = f.layout.bands;
    m.engines[0] = c.engines[0];
    m.engines[1] = c.engines[1];
    m.centreUnwarped = c.centreUnwarped;
  }
  return modes;
}

constexpr std::array<DepthPackMode, kDepthPackModeCount> kModes = DeriveModes();

}  // namespace

const std::array<DepthPackMode, kDepthPackModeCount>& depthPackModes() { return kModes; }

const DepthPackMode* findDepthPackMode(const std::string& name) {
  for (const DepthPackMode& mode : kModes)
    if (name == mode.name) return &mode;
  return nullptr;
}

const DepthPackMode& depthPackModeByCode(int code) {
  for (const DepthPackMode& mode : kModes)
    if (mode.code == code) return mode;
  // Codes come only from the table itself; anything else is a programming error.
  CheckFailed("depthpack", "unknown packing mode code");
}

bool modeUsesSlot(const DepthPackMode& mode, int slot) {
  for (int e = 0; e < mode.engineCount; ++e) {
    const MergeRoles& r = mode.engines[e];
    if (r.sourceA == slot || r.sourceB == slot || r.sourceC == slot || r.mergeSlot == slot) return true;
  }
  return false;
}

bool modeUsesSlot(const std::string& modeText, int slot) {
  const DepthPackMode* mode = findDepthPackMode(modeText);
  return mode ? modeUsesSlot(*mode, slot) : true;
}

}  // namespace view_synthesis::depthpack
