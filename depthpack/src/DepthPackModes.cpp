#include "depthpack/DepthPackModes.h"
#include "common/Check.h"

#include <cstdio>
#include <cstdlib>

namespace view_synthesis::depthpack {

namespace {

constexpr MergeRoles kNoEngine{kNoCamera, kNoCamera, kNoCamera, kNoCamera};

// QUARTER merges the maps of cameras 1 and 2 by their mean; the odd modes take
// the median of the side maps warped to the merge camera and the centre map as
// read; the stack modes merge all three maps at each of the two merge cameras.
const std::array<DepthPackMode, 5> kModes{{
    // name, code, views, width/height divisor, bands, row step, engines, roles, centre unwarped
    {"QUARTER", 3, 2, 2, 2, 1, 2, 1,
     {{kCamera1, kCamera2, kNoCamera, kMergeCamera1}, kNoEngine}, false},
    {"QUARTER_STACK", 4, 3, 2, 1, 2, 2, 2,
     {{kCamera1, kCamera2, kCamera3, kMergeCamera1}, {kCamera2, kCamera3, kCamera1, kMergeCamera2}},
     false},
    {"HALF_QUARTER_STACK", 6, 3, 2, 2, 2, 4, 2,
     {{kCamera1, kCamera2, kCamera3, kMergeCamera1}, {kCamera2, kCamera3, kCamera1, kMergeCamera2}},
     false},
    {"QUARTER_ODD", 7, 3, 2, 2, 1, 2, 1,
     {{kCamera1, kCamera3, kCamera2, kMergeCamera1}, kNoEngine}, true},
    {"FULL_ODD", 9, 3, 1, 1, 1, 1, 1,
     {{kCamera1, kCamera3, kCamera2, kMergeCamera1}, kNoEngine}, true},
}};

}  // namespace

const std::array<DepthPackMode, 5>& depthPackModes() { return kModes; }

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
