#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/CIYuv.h"

namespace view_synthesis::tools {

// Sum of squared sample differences of one plane and how many samples counted.
struct PlaneError {
  double sumSquared = 0.0;
  int64_t samples = 0;
};

// Errors of the Y, U and V planes of one frame.
struct FrameError {
  PlaneError planes[3];
};

// Compares two 420 pictures of the same size (aborts otherwise). With a mask
// (420, same size) a luma sample is left out where the mask's Y is not 0, a
// chroma sample where any of the luma samples of its 2 x 2 block is left out.
FrameError CompareFrames(const CIYuv& a, const CIYuv& b, const CIYuv* mask);

// PSNR of 8-bit samples, 10 log10(255^2 / mean squared error): +inf when
// nothing differs, NaN when no sample counted.
double PsnrOf(const PlaneError& error);

// An infinite PSNR counts as this value when it is averaged with finite ones.
constexpr double kPsnrOfIdentical = 99.0;

// Weighted mean of PSNR values: NaN values (nothing counted) are skipped; the
// mean is +inf when every other value is +inf, else each +inf counts as
// kPsnrOfIdentical; NaN when nothing is left.
double MeanPsnr(const std::vector<double>& values, const std::vector<double>& weights);

// (6 Y + U + V) / 8 of the three planes' PSNR, with MeanPsnr's rules.
double YuvPsnr(const FrameError& error);

// "inf", "n/a" for NaN, else the value with four decimals.
std::string FormatPsnr(double psnr);

}  // namespace view_synthesis::tools
