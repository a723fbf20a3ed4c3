#pragma once

#include <cstdint>

namespace view_synthesis::viewsynth {

// The 3 x 3 maximum of a W x H 8-bit plane, as cv::dilate with the default
// 3 x 3 element (its border never wins, like a repeated edge sample). Source
// and target are distinct planes.
void Max3x3(const uint8_t* const* sourceRows, uint8_t* const* targetRows, int width, int height);

}  // namespace view_synthesis::viewsynth
