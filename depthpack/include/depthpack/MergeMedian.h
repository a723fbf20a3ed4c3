#pragma once

#include "common/CIYuv.h"

// The last filter of the depth merge as an encoder choice (depthpack's
// MergeMedian key): the 5 x 5 median of the standard merge (the default), a
// 3 x 3 one, which keeps structures two samples thin (wires, poles) that the
// 5 x 5 median removes, or none. The readers of DepthBind do not see which.
namespace view_synthesis::depthpack {

constexpr int kDefaultMergeMedian = 5;

// Whether an aperture is one of the choices: 5, 3 or 1 (no median).
bool IsMergeMedianAperture(int aperture);

// The final map for aperture 3 or 1: the 3 x 3 median (edges repeated, as
// cv::medianBlur) or a copy of the sharpened map's luma into output's luma
// (both W x H). Aperture 5 stays the merge's own step.
void ApplyMergeMedian(int aperture, const CIYuv& sharpened, CIYuv& output);

}  // namespace view_synthesis::depthpack
