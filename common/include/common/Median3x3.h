#pragma once

#include <cstdint>

namespace view_synthesis {

// The 3 x 3 median of a W x H plane with the border replicated (the result of
// cv::medianBlur with aperture 3): every vertical triple is sorted, and the
// median of a window is the median of the largest of its three lows, the
// median of its three middles and the smallest of its three highs.
// Row tables of W x H samples; source and target must not overlap.
void Median3x3(const uint8_t* const* source, uint8_t* const* target, int width, int height);

}  // namespace view_synthesis
