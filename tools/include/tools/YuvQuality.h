#pragma once

#include <cstdint>

#include "common/CIYuv.h"
#include "tools/YuvPsnr.h"

namespace view_synthesis::tools {

// ---- SSIM ------------------------------------------------------------------
//
// SSIM of Wang, Bovik, Sheikh and Simoncelli (2004) with C1 = (0.01 * 255)^2
// and C2 = (0.03 * 255)^2, windowed as ffmpeg's ssim filter does: 8 x 8
// windows of equal weights, one every 4 pixels across and down, each the union
// of 2 x 2 blocks of a grid of 4 x 4 blocks from the plane's top left corner.
// A plane of w x h has (w/4 - 1) (h/4 - 1) windows (integer division); the
// pixels right of the last whole block column and below the last whole block
// row are not looked at. The plane's SSIM is the mean over its windows of
//
//   (2 s1 s2 + c1) (2 (64 s12 - s1 s2) + c2) / ((s1^2 + s2^2 + c1) (64 ss - s1^2 - s2^2 + c2))
//
// from the window's sums s1 = sum a, s2 = sum b, ss = sum (a^2 + b^2),
// s12 = sum a b, with c1 = 64 C1 and c2 = 64 * 63 C2, the constants ffmpeg
// adds to these sums. For C2 this is the published formula with variances and
// the covariance over N - 1 = 63; for C1 it amounts to C1 / 64 beside the
// squared window means (see tools/README.md).

// SSIM of two planes of width x height given as rows; NaN when the plane has
// no window (narrower or lower than 8 pixels).
double PlaneSsim(const uint8_t* const* a, const uint8_t* const* b, int width, int height);

struct FrameSsim {
  double planes[3];  // Y, U, V
};
// SSIM of the three planes of two 420 pictures of the same size (aborts otherwise).
FrameSsim CompareSsim(const CIYuv& a, const CIYuv& b);
// (6 Y + U + V) / 8; NaN when a plane has no window.
double SsimYuv(const FrameSsim& ssim);

// ---- IV-PSNR ---------------------------------------------------------------
//
// IV-PSNR of Dziembowski, Mieloch, Stankowski and Grzelka (IEEE TCSVT 2022)
// with the settings of the MPEG software's manual: search range 2 (5 x 5
// window), component weights 4:1:1 in the search and in the average, global
// colour difference limited to 1 % of 255. The pictures are compared at luma
// resolution, each 4:2:0 chroma sample standing for its 2 x 2 pixels.

// Half width of the search window, in luma pixels.
constexpr int kIvSearchRange = 2;
// The largest global colour difference corrected: round(0.01 * 255).
constexpr int kIvShiftLimit = 3;

// Per component, the mean of ref - test over the plane rounded to the nearest
// integer (halves to even), then clipped to -kIvShiftLimit ... kIvShiftLimit.
void GlobalColourShift(const CIYuv& ref, const CIYuv& test, int shift[3]);

// One direction, test matched in ref: every pixel of test, its value plus
// shift, is compared with the pixels of ref within range (0 ... 5) of the same
// position across and down (positions outside ref take the nearest edge
// pixel's value); the one with the least 4 dY^2 + dU^2 + dV^2 counts, the first
// in row order on a tie. Returns per component the sum of its squared
// differences over the width x height pixels (no chroma planes: luma only).
FrameError IvOneWay(const CIYuv& ref, const CIYuv& test, const int shift[3], int range);

// 4:1:1 mean of the three components' PSNR of one direction, with MeanPsnr's
// rules (an inf counts as 99 dB beside finite values).
double IvWeightedPsnr(const FrameError& error);

// IV-PSNR of two 420 pictures of the same size (aborts otherwise): the lower of
// the two directions, b matched in a with the shift of (a, b) and a matched in
// b with its negation, so symmetric in a and b. +inf for identical pictures.
double IvPsnr(const CIYuv& a, const CIYuv& b);

}  // namespace view_synthesis::tools
