/*
 * Writes the sharpened merge to the output through a 3 x 3 median, or as a plain copy for aperture
 * 1.
 */
#include "depthpack/MergeMedian.h"

#include <cstring>

#include "common/Check.h"
#include "common/dsp/Dsp.h"

namespace view_synthesis::depthpack {

bool IsMergeMedianAperture(int aperture) { return aperture == 5 || aperture == 3 || aperture == 1; }

void ApplyMergeMedian(int aperture, const CIYuv& sharpened, CIYuv& output) {
  // Aperture 5 passes IsMergeMedianAperture but is refused here, because Merge runs the 5 x 5
  // median itself.
  Check(aperture == 3 || aperture == 1, "MergeMedian", "aperture 3 or 1");
  const int width = sharpened.GetWidth(), height = sharpened.GetHeight();
  if (aperture == 3) {
    dsp::Median3x3(sharpened.Rows(0), output.Rows(0), width, height);
    return;
  }
  for (int y = 0; y < height; ++y) std::memcpy(output.Row(0, y), sharpened.Row(0, y), size_t(width));
}

}  // namespace view_synthesis::depthpack
