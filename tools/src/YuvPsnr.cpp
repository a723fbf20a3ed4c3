/*
 * Measures how far two 4:2:0 pictures differ, optionally only where a mask is 0, and expresses the
 * error as PSNR. CompareFrames gathers squared error and sample counts per plane, PsnrOf turns one
 * plane into decibels, and YuvPsnr combines the three planes through MeanPsnr. NaN stands for
 * nothing measured and infinity for no difference; FormatPsnr prints these two as words.
 */
#include "tools/YuvPsnr.h"
#include "common/Check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace view_synthesis::tools {

FrameError CompareFrames(const CIYuv& a, const CIYuv& b, const CIYuv* mask) {
  const int h = a.GetHeight(), w = a.GetWidth();
  const bool sameSize = b.GetHeight() == h && b.GetWidth() == w && a.GetChromaFormat() == kYuv420 &&
                        b.GetChromaFormat() == kYuv420 &&
                        (!mask || (mask->GetHeight() == h && mask->GetWidth() == w));
  Check(sameSize, "yuvpsnr", "pictures of different sizes");  // callers check the sizes first
  FrameError e;
  const uint8_t* const* maskY = mask ? mask->Rows(0) : nullptr;
  for (int p = 0; p < 3; ++p) {
    const int ph = a.PlaneHeight(p), pw = a.PlaneWidth(p);
    const uint8_t* const* rowsA = a.Rows(p);
    const uint8_t* const* rowsB = b.Rows(p);
    PlaneError& pe = e.planes[p];
    for (int y = 0; y < ph; ++y) {
      const uint8_t* ra = rowsA[y];
      const uint8_t* rb = rowsB[y];
      // Integer row totals stay exact; one squared difference is at most 255 * 255 = 65025.
      int64_t rowSum = 0, rowCount = 0;
      for (int x = 0; x < pw; ++x) {
        if (maskY) {
          // A chroma sample covers 2 x 2 luma pixels and is left out when any of them is masked: x
          // = 3, y = 1 tests columns 6-7 of rows 2-3.
          const bool left = p == 0 ? maskY[y][x] != 0
                                   : (maskY[2 * y][2 * x] | maskY[2 * y][2 * x + 1] |
                                      maskY[2 * y + 1][2 * x] | maskY[2 * y + 1][2 * x + 1]) != 0;
          if (left) continue;
        }
        const int d = int(ra[x]) - int(rb[x]);
        rowSum += d * d;
        ++rowCount;
      }
      pe.sumSquared += double(rowSum);
      pe.samples += rowCount;
    }
  }
  return e;
}

double PsnrOf(const PlaneError& error) {
  if (error.samples == 0) return std::numeric_limits<double>::quiet_NaN();
  if (error.sumSquared == 0.0) return std::numeric_limits<double>::infinity();
  const double mse = error.sumSquared / double(error.samples);
  // A mean squared error of 1 gives about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

double MeanPsnr(const std::vector<double>& values, const std::vector<double>& weights) {
  double sum = 0.0, weightSum = 0.0;
  bool anyFinite = false, anyInfinite = false;
  for (size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // Skipped together with its weight, so an unmeasured plane does not pull the mean down.
    if (std::isnan(v)) continue;
    const double wgt = i < weights.size() ? weights[i] : 1.0;
    if (std::isinf(v)) {
      anyInfinite = true;
      sum += wgt * kPsnrOfIdentical;
    } else {
      anyFinite = true;
      sum += wgt * v;
    }
    weightSum += wgt;
  }
  if (!anyFinite && !anyInfinite) return std::numeric_limits<double>::quiet_NaN();
  if (!anyFinite) return std::numeric_limits<double>::infinity();
  return sum / weightSum;
}

double YuvPsnr(const FrameError& error) {
  // Planes at 40, 44 and 44 dB give (240 + 44 + 44) / 8 = 41 dB.
  return MeanPsnr({PsnrOf(error.planes[0]), PsnrOf(error.planes[1]), PsnrOf(error.planes[2])},
                  {6.0, 1.0, 1.0});
}

std::string FormatPsnr(double psnr) {
  if (std::isnan(psnr)) return "n/a";
  if (std::isinf(psnr)) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", psnr);
  return text;
}

}  // namespace view_synthesis::tools
