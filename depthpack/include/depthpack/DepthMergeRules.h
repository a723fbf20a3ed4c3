#pragma once

#include <cstdint>

namespace view_synthesis::depthpack {

// Sample rules of the depth merge, one row at a time. Every array holds
// `width` 8-bit depth levels (255 nearest, 0 farthest); outputs never alias
// inputs.

// Threshold of the merge's edge sharpening.
constexpr int kMergeSharpenThreshold = 5;

// out[x] = the median of a[x], b[x], c[x].
void medianOfThreeRow(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int width);

// out[x] = (a[x] + b[x]) / 2 rounded to the nearest integer, halves to the
// even one: the result of cv::addWeighted(a, 0.5, b, 0.5, 0) on 8-bit images.
void meanOfTwoRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int width);

// out := in, then for every window of eight samples s0..s7 starting at
// x = 0 .. width-8: when |s0-s2| < T, |s5-s7| < T and |s1-s6| > T, out[x+3]
// and out[x+4] each become whichever of s2 and s5 is nearer to their own
// sample, s2 on a tie. Differences are taken on the levels as unsigned values;
// all tests read `in`, later windows overwrite earlier ones.
void sharpenDepthEdgesRow(const uint8_t* in, uint8_t* out, int width, int threshold);

// The 5 x 5 median of an 8-bit picture (rows[0 .. height-1], each `width`
// samples, borders replicated: what cv::medianBlur with aperture 5 gives),
// formed only where the packing reads it: rows 0, rowStep, 2 rowStep, ... and
// the even columns. out[y][x] receives it there; the other samples of `out`
// are left as they are. out never aliases rows.
void medianOf5x5AtEvenColumns(const uint8_t* const* rows, int width, int height, int rowStep, uint8_t* const* out);

}  // namespace view_synthesis::depthpack
