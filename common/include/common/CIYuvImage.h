#pragma once

#include <opencv2/core.hpp>

#include "common/CIYuv.h"

namespace view_synthesis {

// The luma plane of a picture as an 8-bit one-channel OpenCV image over the
// same bytes (no copy): writes through the image change the picture. The
// const overload is for images OpenCV only reads.
inline cv::Mat LumaImage(CIYuv& picture) {
  return cv::Mat(picture.GetHeight(), picture.GetWidth(), CV_8UC1, picture.GetBuffer());
}
inline cv::Mat LumaImage(const CIYuv& picture) {
  return cv::Mat(picture.GetHeight(), picture.GetWidth(), CV_8UC1, const_cast<uint8_t*>(picture.GetBuffer()));
}

}  // namespace view_synthesis
