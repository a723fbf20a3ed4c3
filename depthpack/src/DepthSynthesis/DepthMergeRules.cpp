/*
 * Holds the per-row rules that combine two or three 8-bit depth rows, and forwards sharpening and
 * the even-column median to the dsp routines.
 */
#include "depthpack/DepthMergeRules.h"

#include <algorithm>

#include "common/dsp/Dsp.h"

namespace view_synthesis::depthpack {

void medianOfThreeRow(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const uint8_t lo = std::min(a[x], b[x]);
    const uint8_t hi = std::max(a[x], b[x]);
    // Clamping c to lo..hi gives the median: for 10, 50 and 70, min(50, 70) is 50 and max(10, 50)
    // is 50.
    out[x] = std::max(lo, std::min(hi, c[x]));
  }
}

void meanOfTwoRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const int sum = a[x] + b[x];
    // Sum 5 gives half 2 and stays 2; sum 7 gives half 3, which is odd, and becomes 4.
    const int half = sum >> 1;
    // An odd sum is a .5 case: OpenCV's rounding takes the even neighbour.
    out[x] = uint8_t(half + (sum & half & 1));
  }
}

void sharpenDepthEdgesRow(const uint8_t* in, uint8_t* out, int width, int threshold) {
  dsp::Kernels().rows.sharpenDepthEdges(in, out, width, threshold);
}

void medianOf5x5AtEvenColumns(const uint8_t* const* rows, int width, int height, int rowStep, uint8_t* const* out) {
  dsp::Median5x5EvenColumns(rows, out, width, height, rowStep);
}

}  // namespace view_synthesis::depthpack
