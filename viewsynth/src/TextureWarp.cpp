#include "viewsynth/TextureWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <immintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/CIYuv.h"
#include "common/Simd.h"
#include "common/dsp/Dsp.h"

namespace view_synthesis::viewsynth {

namespace {

// A step of more than 8 levels; offsets shrink by sixteenths; the probe must
// rise by half the step; searching left, the reach has no minDisparity term.
constexpr DepthStepRule kOcclusionRule{OcclusionSearch::kEdgeLevels, 16, 0.5, true};
constexpr uint8_t kEdge = 1;

constexpr uint8_t kNeutral = kNeutralChroma;  // the grey of a hole
constexpr uint8_t kCovered = 255;
constexpr int kSeamLumaStep = 20;  // a luma step of this or more is a real edge, not a seam

// A backward homography rearranged for mapping a and b of one pixel together:
// (a, b) = (h0, h3) x + (h1, h4) y + (h2, h5), w = h6 x + h7 y + h8.
struct MappingRow {
  double perX[2], perY[2], constant[2];
  double wPerX, wPerY, wConstant;
};

// The same for the AVX2 mapping where w is h8 everywhere: one cache line per
// level, (a, b) lanes and w twice.
struct alignas(64) MappingPair {
  double perX[2], perY[2], constant[2], w[2];
};

// (a / w, b / w) of one pixel; each lane runs the same IEEE operations as the
// scalar expression, so the results are bit for bit those of scalar code.
inline void mapThrough(const MappingRow& m, double xd, double yd, double& a, double& b) {
  const __m128d ab = _mm_add_pd(
      _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(m.perX), _mm_set1_pd(xd)), _mm_mul_pd(_mm_loadu_pd(m.perY), _mm_set1_pd(yd))),
      _mm_loadu_pd(m.constant));
  const double w = m.wPerX * xd + m.wPerY * yd + m.wConstant;
  // A division by exactly 1 leaves the numerators as they are (NaN and
  // infinities included); between cameras that differ by a shift w is 1.
  const __m128d mapped = w == 1.0 ? ab : _mm_div_pd(ab, _mm_set1_pd(w));
  a = _mm_cvtsd_f64(mapped);
  b = _mm_cvtsd_f64(_mm_unpackhi_pd(mapped, mapped));
}

// The source positions of pixels x and x + 1 of row yd, stored as mapPixel
// stores them: each lane runs the operations of mapThrough for its pixel (a
// division by exactly 1 gives the numerator unchanged, so a lane whose w is 1
// may be divided when the other one is not), then the range test, truncation
// and fraction of the scalar code.
inline void mapPair(const MappingRow& m0, const MappingRow& m1, int x, double yd, double widthD, double heightD,
                    int* sourceRow, int* sourceColumn, double* fraction) {
  const double xd = x;
  const double xd1 = x + 1;
  const __m128d y2 = _mm_set1_pd(yd);
  const __m128d ab0 = _mm_add_pd(
      _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(m0.perX), _mm_set1_pd(xd)), _mm_mul_pd(_mm_loadu_pd(m0.perY), y2)),
      _mm_loadu_pd(m0.constant));
  const __m128d ab1 = _mm_add_pd(
      _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(m1.perX), _mm_set1_pd(xd1)), _mm_mul_pd(_mm_loadu_pd(m1.perY), y2)),
      _mm_loadu_pd(m1.constant));
  const __m128d w = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_setr_pd(m0.wPerX, m1.wPerX), _mm_setr_pd(xd, xd1)),
                                          _mm_mul_pd(_mm_setr_pd(m0.wPerY, m1.wPerY), y2)),
                               _mm_setr_pd(m0.wConstant, m1.wConstant));
  __m128d u = _mm_unpacklo_pd(ab0, ab1);
  __m128d b = _mm_unpackhi_pd(ab0, ab1);
  if (_mm_movemask_pd(_mm_cmpeq_pd(w, _mm_set1_pd(1.0))) != 3) {
    u = _mm_div_pd(u, w);
    b = _mm_div_pd(b, w);
  }
  const __m128d v = _mm_add_pd(b, _mm_set1_pd(0.5));
  const __m128d minusOne = _mm_set1_pd(-1.0);
  const __m128d inside =
      _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(u, minusOne), _mm_cmplt_pd(u, _mm_set1_pd(widthD))),
                 _mm_and_pd(_mm_cmpgt_pd(v, minusOne), _mm_cmplt_pd(v, _mm_set1_pd(heightD))));
  const __m128i insideLanes = _mm_shuffle_epi32(_mm_castpd_si128(inside), _MM_SHUFFLE(3, 3, 2, 0));
  // Lanes outside keep whatever the conversions give; only their row -1 is read.
  const __m128i x0 = _mm_cvttpd_epi32(u);
  const __m128i r = _mm_cvttpd_epi32(v);
  const __m128i rows = _mm_or_si128(_mm_and_si128(insideLanes, r), _mm_andnot_si128(insideLanes, _mm_set1_epi32(-1)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(sourceColumn), x0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(sourceRow), rows);
  _mm_storeu_pd(fraction, _mm_sub_pd(u, _mm_cvtepi32_pd(x0)));
}

// InterpolateSample for the three planes at once from lanes Y, U, V, 0 of the
// left and right samples: the lanes run the same multiplications, additions
// and truncation as the scalar expression, and the saturating packs clamp to
// 0 ... 255 (|f| < 1 keeps every value far inside the 16-bit range).
inline void interpolateLanes(__m128i left, __m128i right, double f, uint8_t* out) {
  const __m128d weightLeft = _mm_set1_pd(1 - f);
  const __m128d weightRight = _mm_set1_pd(f);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d yu = _mm_add_pd(_mm_add_pd(_mm_mul_pd(weightLeft, _mm_cvtepi32_pd(left)),
                                           _mm_mul_pd(weightRight, _mm_cvtepi32_pd(right))),
                                half);
  const __m128d v = _mm_add_pd(_mm_add_pd(_mm_mul_pd(weightLeft, _mm_cvtepi32_pd(_mm_srli_si128(left, 8))),
                                          _mm_mul_pd(weightRight, _mm_cvtepi32_pd(_mm_srli_si128(right, 8)))),
                               half);
  const __m128i values = _mm_unpacklo_epi64(_mm_cvttpd_epi32(yu), _mm_cvttpd_epi32(v));
  const __m128i words = _mm_packs_epi32(values, values);
  const uint32_t samples = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  out[0] = uint8_t(samples);
  out[1] = uint8_t(samples >> 8);
  out[2] = uint8_t(samples >> 16);
}

// interpolateLanes of the samples at columns x0 and x1 of three plane rows.
inline void interpolatePixel(const uint8_t* rowY, const uint8_t* rowU, const uint8_t* rowV, int x0, int x1,
                             double f, uint8_t* out) {
  interpolateLanes(_mm_setr_epi32(rowY[x0], rowU[x0], rowV[x0], 0), _mm_setr_epi32(rowY[x1], rowU[x1], rowV[x1], 0),
                   f, out);
}

// Samples as doubles: a table load gives the value the int conversion gives.
struct SampleValues {
  double value[256];
  constexpr SampleValues() : value() {
    for (int i = 0; i < 256; ++i) value[i] = i;
  }
};
constexpr SampleValues kSampleValues;

// interpolatePixel for two neighbouring pixels a and b (fractions f[0], f[1]):
// one vector per plane holds the two pixels' lanes, each running the scalar
// expression's operations; the packs clamp as interpolatePixel's do. Writes
// the six samples Y, U, V of a, then of b, from out.
inline void interpolatePair(const uint8_t* rowYa, const uint8_t* rowUa, const uint8_t* rowVa, const uint8_t* rowYb,
                            const uint8_t* rowUb, const uint8_t* rowVb, int x0a, int x1a, int x0b, int x1b,
                            const double* f, uint8_t* out) {
  const double* values = kSampleValues.value;
  const __m128d weightRight = _mm_loadu_pd(f);
  const __m128d weightLeft = _mm_sub_pd(_mm_set1_pd(1.0), weightRight);
  const __m128d half = _mm_set1_pd(0.5);
  auto plane = [&](const uint8_t* rowA, const uint8_t* rowB) {
    const __m128d left = _mm_setr_pd(values[rowA[x0a]], values[rowB[x0b]]);
    const __m128d right = _mm_setr_pd(values[rowA[x1a]], values[rowB[x1b]]);
    return _mm_cvttpd_epi32(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(weightLeft, left), _mm_mul_pd(weightRight, right)), half));
  };
  const __m128i y = plane(rowYa, rowYb);
  const __m128i u = plane(rowUa, rowUb);
  const __m128i v = plane(rowVa, rowVb);
  // Words Ya, Ua, Yb, Ub, Va, Vb, then bytes in that order.
  const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(y, u), v);
  const __m128i bytes = _mm_packus_epi16(words, words);
  const uint32_t low = uint32_t(_mm_cvtsi128_si32(bytes));
  const uint32_t high = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
  out[0] = uint8_t(low);
  out[1] = uint8_t(low >> 8);
  out[2] = uint8_t(high);
  out[3] = uint8_t(low >> 16);
  out[4] = uint8_t(low >> 24);
  out[5] = uint8_t(high >> 8);
}

// One row of the fetch: the mapped positions, the edges and the outputs.
struct FetchRow {
  const uint8_t* const* planeY;
  const uint8_t* const* planeU;
  const uint8_t* const* planeV;
  const int* sourceRow;
  const int* sourceColumn;
  const double* fraction;
  const uint8_t* edges;
  int width;
  uint8_t* colour;
  uint8_t* coverage;
  const uint8_t* const* packed;  // the texture's packed rows, or null
};

// interpolateLanes from a packed row: one 8-byte load gives pixel x0 and its
// right-hand neighbour (the last pixel's being itself).
inline void interpolatePackedPixel(const uint8_t* packedRow, int x0, double f, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(packedRow + 4 * size_t(x0))), zero);
  interpolateLanes(_mm_unpacklo_epi16(words, zero), _mm_unpackhi_epi16(words, zero), f, out);
}

// One pixel: a hole (edge or outside) gets the neutral colour, else the three
// interpolated samples.
inline void fetchPixel(const FetchRow& row, int x) {
  const int r = row.sourceRow[x];
  uint8_t* out = row.colour + 3 * x;
  if (row.edges[x] || r < 0) {
    out[0] = out[1] = out[2] = kNeutral;
    row.coverage[x] = 0;
    return;
  }
  row.coverage[x] = kCovered;
  const int x0 = row.sourceColumn[x];
  if (row.packed) {
    interpolatePackedPixel(row.packed[r], x0, row.fraction[x], out);
    return;
  }
  const int x1 = x0 + 1 >= row.width ? row.width - 1 : x0 + 1;
  interpolatePixel(row.planeY[r], row.planeU[r], row.planeV[r], x0, x1, row.fraction[x], out);
}

// A backward homography laid out for AVX2: lane order a, b, w, 0, so that one
// vector per pixel holds the three numerators of mapThrough.
struct MappingQuad {
  double perX[4], perY[4], constant[4];
};

// The numerators a, b, w of pixel column x: (perX x + perY y) + constant.
__attribute__((target("avx2"))) inline __m256d numeratorsAvx2(const MappingQuad& m, int x, __m256d y4) {
  return _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(m.perX), _mm256_set1_pd(double(x))),
                    _mm256_mul_pd(_mm256_loadu_pd(m.perY), y4)),
      _mm256_loadu_pd(m.constant));
}

// The tail of mapPair for four pixels with source positions u and b (before
// the half row is added): range test, truncation and fraction, stored from
// sourceRow, sourceColumn and fraction.
__attribute__((target("avx2"))) inline void storePositionsAvx2(__m256d u, __m256d b, double widthD, double heightD,
                                                               int* sourceRow, int* sourceColumn, double* fraction) {
  const __m256d minusOne = _mm256_set1_pd(-1.0);
  const __m256d v = _mm256_add_pd(b, _mm256_set1_pd(0.5));
  const __m256d inside = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(u, minusOne, _CMP_GT_OQ), _mm256_cmp_pd(u, _mm256_set1_pd(widthD), _CMP_LT_OQ)),
      _mm256_and_pd(_mm256_cmp_pd(v, minusOne, _CMP_GT_OQ), _mm256_cmp_pd(v, _mm256_set1_pd(heightD), _CMP_LT_OQ)));
  const __m128i insideLanes = _mm_castps_si128(_mm_shuffle_ps(_mm256_castps256_ps128(_mm256_castpd_ps(inside)),
                                                              _mm256_extractf128_ps(_mm256_castpd_ps(inside), 1),
                                                              _MM_SHUFFLE(2, 0, 2, 0)));
  // Lanes outside keep whatever the conversions give; only their row -1 is read.
  const __m128i x0 = _mm256_cvttpd_epi32(u);
  const __m128i r = _mm256_cvttpd_epi32(v);
  const __m128i rows = _mm_or_si128(_mm_and_si128(insideLanes, r), _mm_andnot_si128(insideLanes, _mm_set1_epi32(-1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sourceColumn), x0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sourceRow), rows);
  _mm256_storeu_pd(fraction, _mm256_sub_pd(u, _mm256_cvtepi32_pd(x0)));
}

// Two pairs of doubles in one vector (low, high).
__attribute__((target("avx2"))) inline __m256d bothPairsAvx2(const double* low, const double* high) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high), 1);
}

// The numerators a, b of two pixels (low and high lanes, columns in xPair)
// whose mappings are m0 and m1: (perX x + perY y) + constant.
__attribute__((target("avx2"))) inline __m256d numeratorPairAvx2(const MappingPair& m0, const MappingPair& m1,
                                                                 __m256d xPair, __m256d y4) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(bothPairsAvx2(m0.perX, m1.perX), xPair),
                                     _mm256_mul_pd(bothPairsAvx2(m0.perY, m1.perY), y4)),
                       bothPairsAvx2(m0.constant, m1.constant));
}

// mapQuadsAvx2 where w is h8 at every pixel of every level (w = (0 x + 0 y) +
// h8 with h8 finite and not 0; between cameras that differ by a shift): two
// pixels share a vector of numerators, divided by their w unless both are
// exactly 1 (a division by 1 leaves a and b as they are, so a pair may be
// divided or not whatever its neighbours do).
__attribute__((target("avx2"))) int mapConstantWQuadsAvx2(const MappingPair* mapping, const uint8_t* depthRow, int width,
                                                      double yd, double widthD, double heightD, int* sourceRow,
                                                      int* sourceColumn, double* fraction) {
  const __m256d y4 = _mm256_set1_pd(yd);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d four = _mm256_set1_pd(4.0);
  // Pixels x and x + 2 share one vector, x + 1 and x + 3 the other, so that
  // unpacking gives a and b in column order.
  __m256d xEven = _mm256_setr_pd(0.0, 0.0, 2.0, 2.0);  // whole numbers: the additions are exact
  __m256d xOdd = _mm256_setr_pd(1.0, 1.0, 3.0, 3.0);
  int x = 0;
  for (; x + 3 < width; x += 4) {
    const MappingPair& m0 = mapping[depthRow[x]];
    const MappingPair& m1 = mapping[depthRow[x + 1]];
    const MappingPair& m2 = mapping[depthRow[x + 2]];
    const MappingPair& m3 = mapping[depthRow[x + 3]];
    __m256d n02 = numeratorPairAvx2(m0, m2, xEven, y4);
    __m256d n13 = numeratorPairAvx2(m1, m3, xOdd, y4);
    const __m256d w02 = bothPairsAvx2(m0.w, m2.w);
    const __m256d w13 = bothPairsAvx2(m1.w, m3.w);
    if (_mm256_movemask_pd(_mm256_cmp_pd(w02, one, _CMP_EQ_OQ)) != 15) n02 = _mm256_div_pd(n02, w02);
    if (_mm256_movemask_pd(_mm256_cmp_pd(w13, one, _CMP_EQ_OQ)) != 15) n13 = _mm256_div_pd(n13, w13);
    // a0 b0 a2 b2 | a1 b1 a3 b3 -> a0 a1 a2 a3 and b0 b1 b2 b3.
    const __m256d u = _mm256_unpacklo_pd(n02, n13);
    const __m256d b = _mm256_unpackhi_pd(n02, n13);
    storePositionsAvx2(u, b, widthD, heightD, sourceRow + x, sourceColumn + x, fraction + x);
    xEven = _mm256_add_pd(xEven, four);
    xOdd = _mm256_add_pd(xOdd, four);
  }
  return x;
}

// mapPair for four pixels at a time, x, x + 4, ... while four fit; returns the
// first column not mapped. Each lane runs mapThrough's operations for its
// pixel in the same order ((perX x + perY y) + constant, then the division
// unless every w is exactly 1), then the range test, truncation and fraction.
__attribute__((target("avx2"))) int mapQuadsAvx2(const MappingQuad* mapping, const uint8_t* depthRow, int width,
                                                   double yd, double widthD, double heightD, int* sourceRow,
                                                   int* sourceColumn, double* fraction) {
  const __m256d y4 = _mm256_set1_pd(yd);
  const __m256d one = _mm256_set1_pd(1.0);
  int x = 0;
  for (; x + 3 < width; x += 4) {
    const __m256d p0 = numeratorsAvx2(mapping[depthRow[x]], x, y4);
    const __m256d p1 = numeratorsAvx2(mapping[depthRow[x + 1]], x + 1, y4);
    const __m256d p2 = numeratorsAvx2(mapping[depthRow[x + 2]], x + 2, y4);
    const __m256d p3 = numeratorsAvx2(mapping[depthRow[x + 3]], x + 3, y4);
    // Transpose: a0 a1 w0 w1 | a2 a3 w2 w3 -> a and w; b0 b1 . . | b2 b3 . . -> b.
    const __m256d low01 = _mm256_unpacklo_pd(p0, p1), low23 = _mm256_unpacklo_pd(p2, p3);
    const __m256d high01 = _mm256_unpackhi_pd(p0, p1), high23 = _mm256_unpackhi_pd(p2, p3);
    __m256d u = _mm256_permute2f128_pd(low01, low23, 0x20);
    const __m256d w = _mm256_permute2f128_pd(low01, low23, 0x31);
    __m256d b = _mm256_permute2f128_pd(high01, high23, 0x20);
    if (_mm256_movemask_pd(_mm256_cmp_pd(w, one, _CMP_EQ_OQ)) != 15) {
      u = _mm256_div_pd(u, w);
      b = _mm256_div_pd(b, w);
    }
    storePositionsAvx2(u, b, widthD, heightD, sourceRow + x, sourceColumn + x, fraction + x);
  }
  return x;
}

// One plane of four pixels from their left and right samples (the low four
// bytes of each): the lanes run InterpolateSample's operations up to the truncation.
__attribute__((target("avx2"))) inline __m128i interpolateFourAvx2(__m128i leftBytes, __m128i rightBytes,
                                                                   __m256d weightLeft, __m256d weightRight,
                                                                   __m256d half) {
  const __m256d l = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(leftBytes));
  const __m256d h = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(rightBytes));
  return _mm256_cvttpd_epi32(
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(weightLeft, l), _mm256_mul_pd(weightRight, h)), half));
}

// The fetch of four pixels at a time from packed texture rows while four fit;
// returns the first column not fetched. Four covered pixels take one 8-byte
// load each (the pixel and its right-hand neighbour, three planes), then one
// vector per plane and side whose lanes run interpolatePixel's operations (and
// its clamping packs); holes (edges, positions outside) get the neutral colour
// and coverage 0 as fetchPixel gives them.
__attribute__((target("avx2"))) int fetchQuadsAvx2(const FetchRow& row, const uint8_t* const* packed) {
  const int width = row.width;
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d half = _mm256_set1_pd(0.5);
  // Of two pixels' loads (Y U V 0 Y' U' V' 0 each): byte pairs Y, U, V, Y', U', V'.
  const __m128i pairs = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 4, 12, 5, 13, 6, 14, -1, -1, -1, -1);
  // Bytes Y U V of each pixel from Y0..Y3 U0..U3 V0..V3.
  const __m128i interleave = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  // Hole flags of the four pixels (bytes 0 ... 3) spread over their samples.
  const __m128i spreadHoles = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, -1, -1, -1, -1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i neutral = _mm_set1_epi8(char(kNeutral));
  int x = 0;
  for (; x + 3 < width; x += 4) {
    uint32_t edges;
    std::memcpy(&edges, row.edges + x, 4);
    const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.sourceRow + x));
    // A hole: an edge, or a position outside the texture (row -1).
    const __m128i holes = _mm_or_si128(_mm_cmplt_epi32(rows, zero),
                                       _mm_xor_si128(_mm_cmpeq_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(edges))), zero),
                                                     _mm_set1_epi32(-1)));
    const __m128i holeBytes = _mm_packs_epi16(_mm_packs_epi32(holes, holes), zero);
    uint8_t* out = row.colour + 3 * x;
    // Coverage 255 where fetched, 0 at a hole.
    const uint32_t coverage = ~uint32_t(_mm_cvtsi128_si32(holeBytes));
    std::memcpy(row.coverage + x, &coverage, 4);
    if (coverage == 0) {
      std::memset(out, kNeutral, 12);
      continue;
    }
    // Holes read pixel 0 of row 0 (their samples are replaced below).
    alignas(16) int r[4], left[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(r), _mm_andnot_si128(holes, rows));
    _mm_store_si128(reinterpret_cast<__m128i*>(left),
                    _mm_andnot_si128(holes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.sourceColumn + x))));
    __m128i loads[4];
    for (int i = 0; i < 4; ++i)
      loads[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed[r[i]] + 4 * size_t(left[i])));
    const __m128i first = _mm_shuffle_epi8(_mm_unpacklo_epi64(loads[0], loads[1]), pairs);
    const __m128i second = _mm_shuffle_epi8(_mm_unpacklo_epi64(loads[2], loads[3]), pairs);
    // Y0..3 U0..3 V0..3 Y'0..3, then U'0..3 V'0..3.
    const __m128i low = _mm_unpacklo_epi16(first, second);
    const __m128i high = _mm_unpackhi_epi16(first, second);
    // A hole's fraction may be anything (even NaN): its lanes are thrown away.
    const __m256d weightRight = _mm256_loadu_pd(row.fraction + x);
    const __m256d weightLeft = _mm256_sub_pd(one, weightRight);
    const __m128i y = interpolateFourAvx2(low, _mm_srli_si128(low, 12), weightLeft, weightRight, half);
    const __m128i u = interpolateFourAvx2(_mm_srli_si128(low, 4), high, weightLeft, weightRight, half);
    const __m128i v = interpolateFourAvx2(_mm_srli_si128(low, 8), _mm_srli_si128(high, 4), weightLeft, weightRight, half);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(y, u), _mm_packs_epi32(v, v));
    const __m128i holeSamples = _mm_shuffle_epi8(holeBytes, spreadHoles);
    const __m128i samples = _mm_or_si128(_mm_and_si128(holeSamples, neutral),
                                         _mm_andnot_si128(holeSamples, _mm_shuffle_epi8(bytes, interleave)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), samples);
    const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(samples, 8)));
    std::memcpy(out + 8, &last, 4);
  }
  return x;
}

// One packed row: Y, U, V, 0 per pixel, sixteen pixels at a time.
void packRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
    const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
    const __m128i yuLow = _mm_unpacklo_epi8(ys, us), yuHigh = _mm_unpackhi_epi8(ys, us);
    const __m128i vLow = _mm_unpacklo_epi8(vs, zero), vHigh = _mm_unpackhi_epi8(vs, zero);
    __m128i* o = reinterpret_cast<__m128i*>(out + 4 * size_t(x));
    _mm_storeu_si128(o, _mm_unpacklo_epi16(yuLow, vLow));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(yuLow, vLow));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(yuHigh, vHigh));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(yuHigh, vHigh));
  }
  for (; x < width; ++x) {
    uint8_t* o = out + 4 * size_t(x);
    o[0] = y[x];
    o[1] = u[x];
    o[2] = v[x];
    o[3] = 0;
  }
  std::memcpy(out + 4 * size_t(width), out + 4 * size_t(width - 1), 4);
}

}  // namespace

OcclusionSearch::OcclusionSearch(double maxDisparity, double perLevel, double minDisparity)
    : m_search(kOcclusionRule, {maxDisparity, perLevel, minDisparity}) {}

void OcclusionSearch::MarkEdges(const uint8_t* depthRow, int width, bool searchLeft, uint8_t* edges,
                                std::vector<uint8_t>& scratch, const uint8_t* maskRow) const {
  m_search.MarkRow(depthRow, width, searchLeft, kEdge, edges, scratch, maskRow);
}

bool PackedTexture::Pack(const std::array<const uint8_t* const*, 3>& planes, int width, int height) {
  m_rows.clear();
  if (width <= 0 || height <= 0) return true;
  const size_t stride = 4 * (size_t(width) + 1);
  try {
    m_samples.resize(stride * size_t(height));
    m_rows.resize(size_t(height));
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(m_samples);
    std::vector<const uint8_t*>().swap(m_rows);
    return false;
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* row = m_samples.data() + stride * size_t(y);
    packRow(planes[0][y], planes[1][y], planes[2][y], width, row);
    m_rows[size_t(y)] = row;
  }
  return true;
}

uint8_t InterpolateSample(const uint8_t* row, int x0, int x1, double f) {
  // |f| < 1, so the value lies well inside the int range before it is clamped.
  const int value = static_cast<int>((1 - f) * row[x0] + f * row[x1] + 0.5);
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

namespace {

// Rows a task of the texture warp takes at once: rows are independent, and a
// band this high amortises the task's own row buffers.
constexpr int kRowsPerTask = 16;

// The AVX2 kernels' inputs; the unmasked rows take them when packed is set:
// the mapping as pairs (where w is h8 at every level) or else as quads, and
// the texture's packed rows.
struct Avx2Warp {
  const MappingPair* pairs = nullptr;
  const MappingQuad* quads = nullptr;
  const uint8_t* const* packed = nullptr;
};

// The texture warp of rows [firstRow, endRow).
void warpTextureRows(const TextureWarpJob& job, const MappingRow* mapping, const Avx2Warp& avx2, int firstRow,
                     int endRow) {
  const int width = job.width;
  const int height = job.height;
  const size_t columns = size_t(width > 0 ? width : 0);
  std::vector<uint8_t> edges(columns);
  std::vector<uint8_t> scratch;
  // Source positions of one row: row r (-1 when the position lies outside the
  // texture), column x0 and the fraction f of u = x0 + f.
  std::vector<int> sourceRow(columns), sourceColumn(columns);
  std::vector<double> fraction(columns);
  const double widthD = width, heightD = height;
  auto mapPixel = [&](uint8_t level, int x, double yd) {
    double u = 0, b = 0;
    mapThrough(mapping[level], x, yd, u, b);
    const double v = b + 0.5;
    // trunc(u) lies in 0 ... W-1 exactly when u lies in (-1, W); likewise the row.
    if (u > -1.0 && u < widthD && v > -1.0 && v < heightD) {
      const int x0 = static_cast<int>(u);
      sourceColumn[size_t(x)] = x0;
      sourceRow[size_t(x)] = static_cast<int>(v);
      fraction[size_t(x)] = u - x0;
    } else {
      sourceRow[size_t(x)] = -1;
    }
  };
  const uint8_t* const* planeY = job.texture[0];
  const uint8_t* const* planeU = job.texture[1];
  const uint8_t* const* planeV = job.texture[2];
  // Single pixels read packed rows where there are any (one load for the three planes).
  const uint8_t* const* packed = job.packed ? job.packed : avx2.packed;
  const dsp::ScanKernels& scan = dsp::Kernels().scan;

  for (int y = firstRow; y < endRow; ++y) {
    const uint8_t* depthRow = job.depth[y];
    const uint8_t* maskRow = job.mask ? job.mask[y] : nullptr;
    uint8_t* colourRow = job.colour[y];
    uint8_t* coverageRow = job.coverage[y];
    if (maskRow) {
      // Skipped pixels get the neutral colour (unless they keep theirs) and count as covered.
      if (!job.keepSkipped) std::memset(colourRow, kNeutral, 3 * size_t(width));
      std::memset(coverageRow, kCovered, size_t(width));
      if (scan.nextNonZero(maskRow, 0, width) >= width) {
        if (job.holes) std::memset(job.holes[y], 0, size_t(width));
        continue;
      }
      // A masked warp touches few pixels: map only those. Their scattered
      // texture reads are requested at once, to arrive during the search.
      for (int x = scan.nextNonZero(maskRow, 0, width); x < width; x = scan.nextNonZero(maskRow, x + 1, width)) {
        mapPixel(depthRow[x], x, y);
        const int r = sourceRow[size_t(x)];
        if (packed && r >= 0)
          _mm_prefetch(reinterpret_cast<const char*>(packed[r] + 4 * size_t(sourceColumn[size_t(x)])), _MM_HINT_T0);
      }
      job.search->MarkEdges(depthRow, width, job.searchLeft, edges.data(), scratch, maskRow);
    } else {
      // One pass of pure arithmetic keeps the divisions of neighbouring pixels in flight.
      int x = 0;
      if (avx2.packed && avx2.pairs) {
        x = mapConstantWQuadsAvx2(avx2.pairs, depthRow, width, y, widthD, heightD, sourceRow.data(),
                                  sourceColumn.data(), fraction.data());
      } else if (avx2.packed) {
        x = mapQuadsAvx2(avx2.quads, depthRow, width, y, widthD, heightD, sourceRow.data(), sourceColumn.data(),
                         fraction.data());
      }
      for (; x + 1 < width; x += 2)
        mapPair(mapping[depthRow[x]], mapping[depthRow[x + 1]], x, y, widthD, heightD, &sourceRow[size_t(x)],
                &sourceColumn[size_t(x)], &fraction[size_t(x)]);
      if (x < width) mapPixel(depthRow[x], x, y);
      job.search->MarkEdges(depthRow, width, job.searchLeft, edges.data(), scratch);
    }
    const FetchRow fetch{planeY,      planeU, planeV,    sourceRow.data(), sourceColumn.data(), fraction.data(),
                         edges.data(), width,  colourRow, coverageRow,      packed};
    int x = 0;
    if (!maskRow) {
      if (avx2.packed) x = fetchQuadsAvx2(fetch, avx2.packed);
      // Two fetched neighbours at once; a pair with a hole goes pixel by pixel.
      for (; x + 1 < width; x += 2) {
        const int r0 = sourceRow[size_t(x)];
        const int r1 = sourceRow[size_t(x) + 1];
        if ((edges[size_t(x)] | edges[size_t(x) + 1]) != 0 || (r0 | r1) < 0) {
          fetchPixel(fetch, x);
          fetchPixel(fetch, x + 1);
          continue;
        }
        coverageRow[x] = kCovered;
        coverageRow[x + 1] = kCovered;
        const int left0 = sourceColumn[size_t(x)];
        const int left1 = sourceColumn[size_t(x) + 1];
        interpolatePair(planeY[r0], planeU[r0], planeV[r0], planeY[r1], planeU[r1], planeV[r1], left0,
                        left0 + 1 >= width ? width - 1 : left0 + 1, left1, left1 + 1 >= width ? width - 1 : left1 + 1,
                        &fraction[size_t(x)], colourRow + 3 * x);
      }
    }
    if (maskRow) {
      for (x = scan.nextNonZero(maskRow, 0, width); x < width; x = scan.nextNonZero(maskRow, x + 1, width))
        fetchPixel(fetch, x);
    } else if (x < width) {
      fetchPixel(fetch, x);
    }
    if (job.holes) {
      uint8_t* holeRow = job.holes[y];
      for (int column = 0; column < width; ++column) holeRow[column] = uint8_t(~coverageRow[column]);
    }
  }
}

}  // namespace

void WarpTexture(const TextureWarpJob& job) {
  std::vector<MappingRow> mapping(256);
  for (size_t level = 0; level < mapping.size(); ++level) {
    const double* h = job.backward[level];
    mapping[level] = {{h[0], h[3]}, {h[1], h[4]}, {h[2], h[5]}, h[6], h[7], h[8]};
  }
  // h6 = h7 = 0 give w = (0 x + 0 y) + h8 = h8 exactly at every (finite)
  // pixel position when h8 is finite and not 0 (no signed zero sum can then
  // show): between cameras that differ by a shift.
  const bool constantW = std::all_of(job.backward, job.backward + 256, [](const double* h) {
    return h[6] == 0.0 && h[7] == 0.0 && std::isfinite(h[8]) && h[8] != 0.0;
  });
  // The AVX2 kernels run the unmasked rows; they fetch from packed rows: the
  // caller's, or packed here.
  Avx2Warp avx2;
  PackedTexture ownPacked;
  std::vector<MappingPair> pairs;
  std::vector<MappingQuad> quads;
  if (simd::UseAvx2() && !job.mask) {
    avx2.packed = job.packed;
    if (!avx2.packed && ownPacked.Pack(job.texture, job.width, job.height)) avx2.packed = ownPacked.Rows();
  }
  if (avx2.packed && constantW) {
    pairs.resize(256);
    for (size_t level = 0; level < pairs.size(); ++level) {
      const double* h = job.backward[level];
      pairs[level] = {{h[0], h[3]}, {h[1], h[4]}, {h[2], h[5]}, {h[8], h[8]}};
    }
    avx2.pairs = pairs.data();
  } else if (avx2.packed) {
    quads.resize(256);
    for (size_t level = 0; level < quads.size(); ++level) {
      const double* h = job.backward[level];
      quads[level] = {{h[0], h[3], h[6], 0.0}, {h[1], h[4], h[7], 0.0}, {h[2], h[5], h[8], 0.0}};
    }
    avx2.quads = quads.data();
  }
  // Every pixel reads only its own row of the depth and writes only its own
  // row of the colour and coverage: bands of rows run in parallel.
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height > 0 ? job.height : 0, kRowsPerTask),
                    [&](const tbb::blocked_range<int>& rows) {
                      warpTextureRows(job, mapping.data(), avx2, rows.begin(), rows.end());
                    });
}

namespace {

}  // namespace

void SmoothSeams(uint8_t* const* colourRows, const uint8_t* const* maskRows, int width, int height) {
  // The mask steps are found by the scan for differing samples.
  const dsp::PairScan next = dsp::Kernels().scan.nextDifference;
  // Down the columns: each row pair uses the rows as already smoothed above it.
  for (int y = 1; y <= height - 3; ++y) {
    const uint8_t* mask0 = maskRows[y];
    const uint8_t* mask1 = maskRows[y + 1];
    const uint8_t* above = colourRows[y - 1];
    uint8_t* row0 = colourRows[y];
    uint8_t* row1 = colourRows[y + 1];
    const uint8_t* below = colourRows[y + 2];
    for (int x = next(mask0, mask1, 0, width); x < width; x = next(mask0, mask1, x + 1, width)) {
      const int i = 3 * x;
      if (std::abs(row0[i] - row1[i]) >= kSeamLumaStep) continue;
      row0[i] = uint8_t((above[i] + 2 * row0[i] + row1[i] + 2) >> 2);
      row1[i] = uint8_t((row0[i] + 2 * row1[i] + below[i] + 2) >> 2);
    }
  }
  // Along the rows, left to right, each step seeing the one before it.
  for (int y = 0; y < height; ++y) {
    const uint8_t* mask = maskRows[y];
    uint8_t* row = colourRows[y];
    const int last = width - 3;  // x runs 1 ... W-3, comparing columns x and x + 1
    if (last < 1) continue;
    for (int x = next(mask + 1, mask + 2, 0, last) + 1; x <= last;
         x = next(mask + 1, mask + 2, x, last) + 1) {
      const int i = 3 * x;
      if (std::abs(row[i] - row[i + 3]) >= kSeamLumaStep) continue;
      row[i] = uint8_t((row[i - 3] + 2 * row[i] + row[i + 3] + 2) >> 2);
      row[i + 3] = uint8_t((row[i] + 2 * row[i + 3] + row[i + 6] + 2) >> 2);
    }
  }
}

void CopyMaskedPixels(uint8_t* const* targetRows, const uint8_t* const* sourceRows, const uint8_t* const* maskRows,
                      int width, int height) {
  const dsp::ScanKernels& scan = dsp::Kernels().scan;
  for (int y = 0; y < height; ++y) {
    const uint8_t* mask = maskRows[y];
    const uint8_t* source = sourceRows[y];
    uint8_t* target = targetRows[y];
    for (int x = scan.nextNonZero(mask, 0, width); x < width;) {
      const int end = scan.nextZero(mask, x, width);
      std::memcpy(target + 3 * x, source + 3 * x, 3 * size_t(end - x));
      x = scan.nextNonZero(mask, end, width);
    }
  }
}

}  // namespace view_synthesis::viewsynth
