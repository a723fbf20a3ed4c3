#pragma once

#include "common/CIYuv.h"
#include "depthpack/DepthPackModes.h"

namespace view_synthesis::depthpack {

// Builds one DepthBind frame: the luma bands of the mode decimated from the
// luma of the merged maps m1 (and m2 in the two-band modes, else nullptr), all
// chroma samples 128. `packed` must be a 420 picture of the mode's packed size
// and the maps at least W x H with W = widthDivisor x packed width and
// H = heightDivisor x packed height.
void packDepthFrame(const DepthPackMode& mode, const CIYuv& m1, const CIYuv* m2, CIYuv& packed);

}  // namespace view_synthesis::depthpack
