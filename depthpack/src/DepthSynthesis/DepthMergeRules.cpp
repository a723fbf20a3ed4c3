#include "depthpack/DepthMergeRules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace view_synthesis::depthpack {

void medianOfThreeRow(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const uint8_t lo = std::min(a[x], b[x]);
    const uint8_t hi = std::max(a[x], b[x]);
    out[x] = std::max(lo, std::min(hi, c[x]));
  }
}

void meanOfTwoRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const int sum = a[x] + b[x];
    const int half = sum >> 1;
    // An odd sum is a .5 case: OpenCV's rounding takes the even neighbour.
    out[x] = uint8_t(half + (sum & half & 1));
  }
}

void sharpenDepthEdgesRow(const uint8_t* in, uint8_t* out, int width, int threshold) {
  if (width > 0) std::memcpy(out, in, size_t(width));
  for (int x = 0; x + 7 < width; ++x) {
    const uint8_t* s = in + x;
    // Most windows hold no edge: test that first (the tests have no side effects).
    if (std::abs(s[1] - s[6]) > threshold && std::abs(s[0] - s[2]) < threshold &&
        std::abs(s[5] - s[7]) < threshold) {
      out[x + 3] = std::abs(s[3] - s[5]) < std::abs(s[2] - s[3]) ? s[5] : s[2];
      out[x + 4] = std::abs(s[4] - s[5]) < std::abs(s[2] - s[4]) ? s[5] : s[2];
    }
  }
}

}  // namespace view_synthesis::depthpack
