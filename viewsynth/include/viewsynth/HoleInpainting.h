#pragma once

#include <vector>

namespace cv {
class Mat;
}

namespace view_synthesis::viewsynth {

// A rectangle of pixels, bounds included.
struct PixelBox {
  int x0, y0, x1, y1;
};

// Splits the non-zero pixels of an 8-bit mask into boxes that hold all of them
// and lie at least `gap` empty rows or columns apart from one another
// (recursive cuts along empty row and column runs).
std::vector<PixelBox> SeparateMaskRegions(const cv::Mat& mask, int gap);

// Navier-Stokes inpainting with radius 1 of an 8-bit 3-channel image, in place,
// over the non-zero pixels of a mask of the same size; byte for byte what
// cv::inpaint gives on the whole image. The inpainting of a pixel reads
// only pixels within two of it, so regions far enough apart are inpainted one
// by one inside a small margin, which keeps OpenCV's ordered queue short.
void InpaintHoles(cv::Mat& image, const cv::Mat& mask);

}  // namespace view_synthesis::viewsynth
