#pragma once

#include <cstdint>

namespace view_synthesis {

// 3 x 3 window filters of a W x H 8-bit plane given by row tables; source and
// target are distinct planes.

// The median, as cv::medianBlur with aperture 3 (border replicated).
void Median3x3(const uint8_t* const* sourceRows, uint8_t* const* targetRows, int width, int height);

// The maximum, as cv::dilate with the default 3 x 3 element (its border never
// wins, like a repeated edge sample).
void Max3x3(const uint8_t* const* sourceRows, uint8_t* const* targetRows, int width, int height);

}  // namespace view_synthesis
