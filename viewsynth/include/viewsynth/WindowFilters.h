#pragma once

#include <cstdint>

// 3 x 3 window filters of 8-bit planes, the outside of the picture repeating
// its edge samples: the median (as cv::medianBlur with aperture 3) and the
// maximum (as cv::dilate with the default 3 x 3 element, whose border never
// wins). Source and target are distinct W x H planes.
namespace view_synthesis::viewsynth {

void Median3x3(const uint8_t* const* sourceRows, uint8_t* const* targetRows, int width, int height);
void Max3x3(const uint8_t* const* sourceRows, uint8_t* const* targetRows, int width, int height);

}  // namespace view_synthesis::viewsynth
