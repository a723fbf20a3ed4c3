#pragma once
// The AVX2 row mappings and texture fetch (four doubles per vector: one
// pixel's p0, p1, p2 in one vector, or two pixels' p0, p1), included by the
// AVX2 kernel file and, for its blocks of mixed levels, by the AVX-512 one,
// inside their target regions. Every lane runs the reference's operations in
// the same order.
#include "FetchSse2.inl"
#include "MappingSse2.inl"
#include "common/dsp/Mapping.h"

namespace view_synthesis::dsp {

namespace {

// The quotients p0 / p2 and p1 / p2 of the four pixels from column x (lanes
// in column order): per pixel one vector (p0, p1, p2, 0) from its level's
// quads, transposed. A division by exactly 1 leaves a numerator as it is, so
// four p2 of exactly 1 skip it. Both row mappings share this.
inline void quadQuotients(const double (*quads)[12], const uint8_t* levels, int x, __m256d yLanes, __m256d& p0,
                          __m256d& p1) {
  __m256d n[4];
  for (int k = 0; k < 4; ++k) {
    const double* q = quads[levels[x + k]];
    n[k] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(q), _mm256_set1_pd(double(x + k))),
                                       _mm256_mul_pd(_mm256_load_pd(q + 4), yLanes)),
                         _mm256_load_pd(q + 8));
  }
  // p0 p0' p2 p2' and p1 p1' 0 0 of samples 0, 1 and of 2, 3.
  const __m256d low01 = _mm256_unpacklo_pd(n[0], n[1]), low23 = _mm256_unpacklo_pd(n[2], n[3]);
  const __m256d high01 = _mm256_unpackhi_pd(n[0], n[1]), high23 = _mm256_unpackhi_pd(n[2], n[3]);
  p0 = _mm256_permute2f128_pd(low01, low23, 0x20);
  p1 = _mm256_permute2f128_pd(high01, high23, 0x20);
  const __m256d p2 = _mm256_permute2f128_pd(low01, low23, 0x31);
  if (_mm256_movemask_pd(_mm256_cmp_pd(p2, _mm256_set1_pd(1.0), _CMP_EQ_OQ)) != 15) {
    p0 = _mm256_div_pd(p0, p2);
    p1 = _mm256_div_pd(p1, p2);
  }
}

// Two pixels' (h0, h3), (h1, h4), (h2, h5) or (h8, h8) pairs side by side.
inline __m256d pairOf(const double* first, const double* second) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(first)), _mm_load_pd(second), 1);
}

// (p0, p1) of two pixels (low and high lanes, columns in xPair) from their lanes.
inline __m256d pairNumerators(const double* a, const double* b, __m256d xPair, __m256d yLanes) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pairOf(a, b), xPair), _mm256_mul_pd(pairOf(a + 2, b + 2), yLanes)),
                       pairOf(a + 4, b + 4));
}

// codeQuad for four samples whose quotients are lanes of x and y in column order.
template <bool kChecked = true>
inline void codeQuadAvx2(__m256d x, __m256d y, __m128i lastRow, int height, int* columns, int* rows) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m128i u = _mm256_cvttpd_epi32(_mm256_add_pd(x, half));
  const __m128i v = _mm256_cvttpd_epi32(_mm256_add_pd(y, half));
  if (codeFits<kChecked>(u, v, lastRow, columns, rows)) return;
  alignas(32) double xs[4], ys[4];
  _mm256_store_pd(xs, x);
  _mm256_store_pd(ys, y);
  for (int k = 0; k < 4; ++k) CodeSample(xs[k], ys[k], height, columns[k], rows[k]);
}

// The unit-denominator mapping of the four columns from x: pixels x and
// x + 2 share one vector of (p0, p1) pairs (their columns in even), x + 1
// and x + 3 the other (odd), so that one unpack gives the p0 and the p1 of
// all four in column order.
template <bool kChecked>
inline void unitQuadAvx2(const double (*lanes)[8], const uint8_t* levels, int x, __m256d even, __m256d odd,
                         __m256d yLanes, __m128i lastRow, int height, int* columns, int* rows) {
  const __m256d e = pairNumerators(lanes[levels[x]], lanes[levels[x + 2]], even, yLanes);
  const __m256d o = pairNumerators(lanes[levels[x + 1]], lanes[levels[x + 3]], odd, yLanes);
  codeQuadAvx2<kChecked>(_mm256_unpacklo_pd(e, o), _mm256_unpackhi_pd(e, o), lastRow, height, columns + x, rows + x);
}

// The columns of the pixels x, x, x + 2, x + 2 and x + 1, x + 1, x + 3, x + 3
// (whole numbers: adding to them is exact).
inline __m256d evenColumns(double xd) { return _mm256_setr_pd(xd, xd, xd + 2.0, xd + 2.0); }
inline __m256d oddColumns(double xd) { return _mm256_setr_pd(xd + 1.0, xd + 1.0, xd + 3.0, xd + 3.0); }

// The level of the four pixels from x when they share one, else -1.
inline int sharedLevelOfFour(const uint8_t* levels, int x) {
  uint32_t word;
  std::memcpy(&word, levels + x, 4);
  const uint32_t level = word & 0xFF;
  return word == level * 0x01010101u ? int(level) : -1;
}

// The level of the eight pixels from x when they share one, else -1.
inline int sharedLevelOfEight(const uint8_t* levels, int x) {
  uint64_t word;
  std::memcpy(&word, levels + x, 8);
  const uint64_t level = word & 0xFF;
  return word == level * 0x0101010101010101ull ? int(level) : -1;
}

// One level's homography h on row y as broadcast constants: row c of
// p = h (x, y, 1) is (h[3c] x + h[3c + 1] y) + h[3c + 2] lane by lane, the
// product h[3c + 1] y being the same in every lane.
struct LevelRows {
  __m256d factor[3], rowTerm[3], constant[3];
  LevelRows(const double* h, double yd, int rows) {
    for (int c = 0; c < rows; ++c) {
      factor[c] = _mm256_set1_pd(h[3 * c]);
      rowTerm[c] = _mm256_set1_pd(h[3 * c + 1] * yd);
      constant[c] = _mm256_set1_pd(h[3 * c + 2]);
    }
  }
  __m256d Row(int c, __m256d xs) const {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(factor[c], xs), rowTerm[c]), constant[c]);
  }
};

// The unit-denominator mapping of the four columns from x (in even, odd
// and xs): of one level through its homography's constants, of mixed levels
// through each pixel's own.
template <bool kChecked>
__attribute__((always_inline)) inline void unitAnyQuad(const double (*lanes)[8], const double (*h)[9],
                                                       const uint8_t* levels, int x, __m256d even, __m256d odd,
                                                       __m256d xs, double yd, __m256d yLanes, __m128i lastRow,
                                                       int height, int* columns, int* rows) {
  const int level = sharedLevelOfFour(levels, x);
  if (level < 0) {
    unitQuadAvx2<kChecked>(lanes, levels, x, even, odd, yLanes, lastRow, height, columns, rows);
    return;
  }
  const LevelRows one(h[level], yd, 2);
  codeQuadAvx2<kChecked>(one.Row(0, xs), one.Row(1, xs), lastRow, height, columns + x, rows + x);
}

// The unit-denominator mapping of columns first ... end - 1 (a multiple of
// four of them), eight samples per step, then four. Eight or four pixels of
// one level (most of a depth map) take their homography as broadcast
// constants, the others each its own.
template <bool kChecked>
void unitQuadsAvx2(const double (*lanes)[8], const double (*h)[9], const uint8_t* levels, int first, int end, int y,
                   int height, int* columns, int* rows) {
  const double yd = y;
  const __m256d yLanes = _mm256_set1_pd(yd);
  const __m128i lastRow = _mm_set1_epi32(height - 1);
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256d eight = _mm256_set1_pd(8.0);
  __m256d xEven = evenColumns(first);
  __m256d xOdd = oddColumns(first);
  __m256d xs = _mm256_add_pd(_mm256_set1_pd(double(first)), _mm256_setr_pd(0, 1, 2, 3));
  int x = first;
  for (; x + 8 <= end; x += 8) {
    const int level = sharedLevelOfEight(levels, x);
    if (level >= 0) {
      const LevelRows shared(h[level], yd, 2);
      codeQuadAvx2<kChecked>(shared.Row(0, xs), shared.Row(1, xs), lastRow, height, columns + x, rows + x);
      const __m256d next = _mm256_add_pd(xs, four);
      codeQuadAvx2<kChecked>(shared.Row(0, next), shared.Row(1, next), lastRow, height, columns + x + 4, rows + x + 4);
    } else {
      unitAnyQuad<kChecked>(lanes, h, levels, x, xEven, xOdd, xs, yd, yLanes, lastRow, height, columns, rows);
      unitAnyQuad<kChecked>(lanes, h, levels, x + 4, _mm256_add_pd(xEven, four), _mm256_add_pd(xOdd, four),
                            _mm256_add_pd(xs, four), yd, yLanes, lastRow, height, columns, rows);
    }
    xEven = _mm256_add_pd(xEven, eight);
    xOdd = _mm256_add_pd(xOdd, eight);
    xs = _mm256_add_pd(xs, eight);
  }
  if (x < end) unitAnyQuad<kChecked>(lanes, h, levels, x, xEven, xOdd, xs, yd, yLanes, lastRow, height, columns, rows);
}

void forwardRowAvx2(const HomographyTable& t, const uint8_t* levels, int first, int end, int y, int height,
                    int* columns, int* rows) {
  const int quadsEnd = first + (end - first) / 4 * 4;
  if (t.unitDenominator) {
    (t.positionsFit ? &unitQuadsAvx2<false> : &unitQuadsAvx2<true>)(t.lanes, t.h, levels, first, quadsEnd, y, height,
                                                                   columns, rows);
    unitTail(t.lanes, levels, quadsEnd, end, y, height, columns, rows);
    return;
  }
  const __m256d yLanes = _mm256_set1_pd(double(y));
  const __m128i lastRow = _mm_set1_epi32(height - 1);
  for (int x = first; x < quadsEnd; x += 4) {
    __m256d p0, p1;
    quadQuotients(t.quads, levels, x, yLanes, p0, p1);
    codeQuadAvx2(p0, p1, lastRow, height, columns + x, rows + x);
  }
  forwardDividingRow(t, levels, quadsEnd, end, y, height, columns, rows);
}

// The tail of backwardPair for four pixels with quotients u and b: range
// test, truncation and fraction, stored from column x.
// The picture's bounds as vectors, made once per row.
struct Bounds {
  __m256d width, height;
  Bounds(int w, int h) : width(_mm256_set1_pd(double(w))), height(_mm256_set1_pd(double(h))) {}
};

inline void storePositions(__m256d u, __m256d b, const Bounds& bounds, int x, int* sourceRow, int* sourceColumn,
                           double* fraction) {
  const __m256d minusOne = _mm256_set1_pd(-1.0);
  const __m256d v = _mm256_add_pd(b, _mm256_set1_pd(0.5));
  const __m256d inside = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(u, minusOne, _CMP_GT_OQ), _mm256_cmp_pd(u, bounds.width, _CMP_LT_OQ)),
      _mm256_and_pd(_mm256_cmp_pd(v, minusOne, _CMP_GT_OQ), _mm256_cmp_pd(v, bounds.height, _CMP_LT_OQ)));
  const __m128i insideLanes = _mm_castps_si128(_mm_shuffle_ps(_mm256_castps256_ps128(_mm256_castpd_ps(inside)),
                                                              _mm256_extractf128_ps(_mm256_castpd_ps(inside), 1),
                                                              _MM_SHUFFLE(2, 0, 2, 0)));
  // Lanes outside keep whatever the conversions give; only their row -1 is read.
  const __m128i x0 = _mm256_cvttpd_epi32(u);
  const __m128i r = _mm256_cvttpd_epi32(v);
  const __m128i rowCodes = _mm_blendv_epi8(_mm_set1_epi32(-1), r, insideLanes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sourceColumn + x), x0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sourceRow + x), rowCodes);
  _mm256_storeu_pd(fraction + x, _mm256_sub_pd(u, _mm256_cvtepi32_pd(x0)));
}

// The four pixels from x (their columns in xEven, xOdd as evenColumns and
// oddColumns give them) where w is h8 at every pixel of every level: two
// pixels share a vector of numerators, divided by their w unless both are
// exactly 1.
inline void backwardConstantWQuad(const HomographyTable& t, const uint8_t* levels, int x, __m256d xEven, __m256d xOdd,
                                  __m256d yLanes, const Bounds& bounds, int* sourceRow, int* sourceColumn,
                                  double* fraction) {
  const __m256d one = _mm256_set1_pd(1.0);
  const double* m0 = t.lanes[levels[x]];
  const double* m1 = t.lanes[levels[x + 1]];
  const double* m2 = t.lanes[levels[x + 2]];
  const double* m3 = t.lanes[levels[x + 3]];
  __m256d n02 = pairNumerators(m0, m2, xEven, yLanes);
  __m256d n13 = pairNumerators(m1, m3, xOdd, yLanes);
  const __m256d w02 = pairOf(m0 + 6, m2 + 6);
  const __m256d w13 = pairOf(m1 + 6, m3 + 6);
  if (_mm256_movemask_pd(_mm256_cmp_pd(w02, one, _CMP_EQ_OQ)) != 15) n02 = _mm256_div_pd(n02, w02);
  if (_mm256_movemask_pd(_mm256_cmp_pd(w13, one, _CMP_EQ_OQ)) != 15) n13 = _mm256_div_pd(n13, w13);
  // a0 b0 a2 b2 | a1 b1 a3 b3 -> a0 a1 a2 a3 and b0 b1 b2 b3.
  storePositions(_mm256_unpacklo_pd(n02, n13), _mm256_unpackhi_pd(n02, n13), bounds, x, sourceRow, sourceColumn,
                 fraction);
}

// The four pixels from x with each pixel's own p2.
inline void backwardDividingQuad(const HomographyTable& t, const uint8_t* levels, int x, __m256d yLanes,
                                 const Bounds& bounds, int* sourceRow, int* sourceColumn, double* fraction) {
  __m256d u, b;
  quadQuotients(t.quads, levels, x, yLanes, u, b);
  storePositions(u, b, bounds, x, sourceRow, sourceColumn, fraction);
}

// Four pixels of one level from x (their columns in xs, the level's rows in
// level): MapBackwardPixel lane by lane. A lane whose w is exactly 1 is left
// undivided; dividing it would not change it, so the four are divided
// together when any w is not 1. With a constant w it is h8 at every pixel.
inline void backwardLevelQuad(const HomographyTable& t, const LevelRows& level, double h8, int x, __m256d xs,
                              const Bounds& bounds, int* sourceRow, int* sourceColumn, double* fraction) {
  __m256d u = level.Row(0, xs);
  __m256d b = level.Row(1, xs);
  if (t.constantW) {
    if (!(h8 == 1.0)) {
      const __m256d w = _mm256_set1_pd(h8);
      u = _mm256_div_pd(u, w);
      b = _mm256_div_pd(b, w);
    }
  } else {
    const __m256d w = level.Row(2, xs);
    if (_mm256_movemask_pd(_mm256_cmp_pd(w, _mm256_set1_pd(1.0), _CMP_EQ_OQ)) != 15) {
      u = _mm256_div_pd(u, w);
      b = _mm256_div_pd(b, w);
    }
  }
  storePositions(u, b, bounds, x, sourceRow, sourceColumn, fraction);
}

// The four pixels from x, their columns in xEven, xOdd and xs: of one level
// through its homography's constants, of mixed levels through each pixel's own.
__attribute__((always_inline)) inline void backwardAnyQuad(const HomographyTable& t, const uint8_t* levels, int x,
                                                           __m256d xEven, __m256d xOdd, __m256d xs, double yd,
                                                           __m256d yLanes, const Bounds& bounds, int* sourceRow,
                                                           int* sourceColumn, double* fraction) {
  const int level = sharedLevelOfFour(levels, x);
  if (level >= 0) {
    backwardLevelQuad(t, LevelRows(t.h[level], yd, t.constantW ? 2 : 3), t.h[level][8], x, xs, bounds, sourceRow,
                      sourceColumn, fraction);
  } else if (t.constantW) {
    backwardConstantWQuad(t, levels, x, xEven, xOdd, yLanes, bounds, sourceRow, sourceColumn, fraction);
  } else {
    backwardDividingQuad(t, levels, x, yLanes, bounds, sourceRow, sourceColumn, fraction);
  }
}

// The eight pixels from x, their columns in xEven, xOdd and xs as for the
// first four: of one level through its homography's constants, else by quads.
__attribute__((always_inline)) inline void backwardEight(const HomographyTable& t, const uint8_t* levels, int x,
                                                         __m256d xEven, __m256d xOdd, __m256d xs, double yd,
                                                         __m256d yLanes, const Bounds& bounds, int* sourceRow,
                                                         int* sourceColumn, double* fraction) {
  const __m256d four = _mm256_set1_pd(4.0);
  const int level = sharedLevelOfEight(levels, x);
  if (level >= 0) {
    const LevelRows shared(t.h[level], yd, t.constantW ? 2 : 3);
    backwardLevelQuad(t, shared, t.h[level][8], x, xs, bounds, sourceRow, sourceColumn, fraction);
    backwardLevelQuad(t, shared, t.h[level][8], x + 4, _mm256_add_pd(xs, four), bounds, sourceRow, sourceColumn,
                      fraction);
    return;
  }
  backwardAnyQuad(t, levels, x, xEven, xOdd, xs, yd, yLanes, bounds, sourceRow, sourceColumn, fraction);
  backwardAnyQuad(t, levels, x + 4, _mm256_add_pd(xEven, four), _mm256_add_pd(xOdd, four), _mm256_add_pd(xs, four), yd,
                  yLanes, bounds, sourceRow, sourceColumn, fraction);
}

// Whether none of the eight mask samples from x is 0.
inline bool eightMarked(const uint8_t* mask, int x) {
  uint64_t word;
  std::memcpy(&word, mask + x, 8);
  return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) == 0;
}
// Whether all eight are 0.
inline bool eightClear(const uint8_t* mask, int x) {
  uint64_t word;
  std::memcpy(&word, mask + x, 8);
  return word == 0;
}

// MapBackwardPixel at the pixels whose mask sample is not 0: eight marked
// pixels at once (the inside of a hole), others one by one with their packed
// texture samples requested from memory ahead, to arrive while the caller
// searches the row.
[[maybe_unused]] void backwardMaskedAvx2(const HomographyTable& t, const uint8_t* levels, const uint8_t* mask, int width,
                                         int height, int y, int* sourceRow, int* sourceColumn, double* fraction,
                                         const uint8_t* const* packed) {
  const double yd = y;
  const __m256d yLanes = _mm256_set1_pd(yd);
  const Bounds bounds(width, height);
  auto pixel = [&](int x) {
    MapBackwardPixel(t.h[levels[x]], x, yd, width, height, sourceRow[x], sourceColumn[x], fraction[x]);
    if (packed && sourceRow[x] >= 0) __builtin_prefetch(packed[sourceRow[x]] + 4 * size_t(sourceColumn[x]));
  };
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    if (eightClear(mask, x)) continue;
    if (eightMarked(mask, x)) {
      const double xd = x;
      backwardEight(t, levels, x, evenColumns(xd), oddColumns(xd), _mm256_add_pd(_mm256_set1_pd(xd), _mm256_setr_pd(0, 1, 2, 3)),
                    yd, yLanes, bounds, sourceRow, sourceColumn, fraction);
      continue;
    }
    for (int k = x; k < x + 8; ++k)
      if (mask[k] != 0) pixel(k);
  }
  for (; x < width; ++x)
    if (mask[x] != 0) pixel(x);
}

// Eight or four pixels at a time: of one level through their homography's
// constants, of mixed levels through each pixel's own.
[[maybe_unused]] void backwardRowAvx2(const HomographyTable& t, const uint8_t* levels, int width, int height, int y, int* sourceRow,
                     int* sourceColumn, double* fraction) {
  const double yd = y;
  const __m256d yLanes = _mm256_set1_pd(yd);
  const Bounds bounds(width, height);
  const __m256d eight = _mm256_set1_pd(8.0);
  __m256d xEven = evenColumns(0);
  __m256d xOdd = oddColumns(0);
  __m256d xs = _mm256_setr_pd(0, 1, 2, 3);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    backwardEight(t, levels, x, xEven, xOdd, xs, yd, yLanes, bounds, sourceRow, sourceColumn, fraction);
    xEven = _mm256_add_pd(xEven, eight);
    xOdd = _mm256_add_pd(xOdd, eight);
    xs = _mm256_add_pd(xs, eight);
  }
  if (x + 4 <= width) {
    backwardAnyQuad(t, levels, x, xEven, xOdd, xs, yd, yLanes, bounds, sourceRow, sourceColumn, fraction);
    x += 4;
  }
  backwardPairsFrom(t, levels, x, width, height, y, sourceRow, sourceColumn, fraction);
}

// One plane of four pixels from their left and right samples (the low four
// bytes of each): the lanes run InterpolateSample's operations up to the truncation.
__attribute__((always_inline)) inline __m128i interpolateFour(__m128i leftBytes, __m128i rightBytes, __m256d weightLeft, __m256d weightRight,
                               __m256d half) {
  const __m256d l = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(leftBytes));
  const __m256d h = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(rightBytes));
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(weightLeft, l), _mm256_mul_pd(weightRight, h)), half));
}

// The hole lanes (edges, positions outside) of the four pixels from x.
__attribute__((always_inline)) inline __m128i holesOf(const FetchRow& row, int x) {
  uint32_t edges;
  std::memcpy(&edges, row.edges + x, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.sourceRow + x));
  return _mm_or_si128(_mm_cmplt_epi32(rows, zero), _mm_xor_si128(_mm_cmpeq_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(edges))), zero),
                                                                 _mm_set1_epi32(-1)));
}

// The twelve samples of four pixels from x (holes read pixel 0 of row 0; their
// samples are replaced by the caller): one 8-byte load per pixel gives it
// with its right-hand neighbour, three planes, then one vector per plane and
// side whose lanes run the fetch's operations, packed with its clamping.
__attribute__((always_inline)) inline __m128i fourPixels(const FetchRow& row, int x, __m128i holes) {
  // Of two pixels' loads (Y U V 0 Y' U' V' 0 each): byte pairs Y, U, V, Y', U', V'.
  const __m128i pairs = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 4, 12, 5, 13, 6, 14, -1, -1, -1, -1);
  // Bytes Y U V of each pixel from Y0..Y3 U0..U3 V0..V3.
  const __m128i interleave = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  alignas(16) int r[4], left[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(r), _mm_andnot_si128(holes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.sourceRow + x))));
  _mm_store_si128(reinterpret_cast<__m128i*>(left),
                  _mm_andnot_si128(holes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.sourceColumn + x))));
  __m128i loads[4];
  for (int i = 0; i < 4; ++i)
    loads[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.packed[r[i]] + 4 * size_t(left[i])));
  const __m128i first = _mm_shuffle_epi8(_mm_unpacklo_epi64(loads[0], loads[1]), pairs);
  const __m128i second = _mm_shuffle_epi8(_mm_unpacklo_epi64(loads[2], loads[3]), pairs);
  // Y0..3 U0..3 V0..3 Y'0..3, then U'0..3 V'0..3.
  const __m128i low = _mm_unpacklo_epi16(first, second);
  const __m128i high = _mm_unpackhi_epi16(first, second);
  // A hole's fraction may be anything (even NaN): its lanes are thrown away.
  const __m256d weightRight = _mm256_loadu_pd(row.fraction + x);
  const __m256d weightLeft = _mm256_sub_pd(_mm256_set1_pd(1.0), weightRight);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m128i y = interpolateFour(low, _mm_srli_si128(low, 12), weightLeft, weightRight, half);
  const __m128i u = interpolateFour(_mm_srli_si128(low, 4), high, weightLeft, weightRight, half);
  const __m128i v = interpolateFour(_mm_srli_si128(low, 8), _mm_srli_si128(high, 4), weightLeft, weightRight, half);
  return _mm_shuffle_epi8(_mm_packus_epi16(_mm_packs_epi32(y, u), _mm_packs_epi32(v, v)), interleave);
}

// One plane of four pixels from their left and right samples (int lanes).
__attribute__((always_inline)) inline __m128i interpolateLanes(__m128i left, __m128i right, __m256d weightLeft,
                                                               __m256d weightRight, __m256d half) {
  const __m256d l = _mm256_cvtepi32_pd(left);
  const __m256d h = _mm256_cvtepi32_pd(right);
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(weightLeft, l), _mm256_mul_pd(weightRight, h)), half));
}

// The twelve samples of four pixels from x without holes whose source
// positions are neighbours on one row, or false: then 20 bytes of that
// packed row hold their left and right samples, one pixel in each int lane
// (Y, U, V, 0), taken apart by shifts.
__attribute__((always_inline)) inline bool fourNeighbours(const FetchRow& row, int x, __m128i& samples) {
  const int firstRow = row.sourceRow[x];
  const int firstColumn = row.sourceColumn[x];
  if (firstColumn > row.width - 4) return false;
  const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.sourceRow + x));
  const __m128i columns = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.sourceColumn + x));
  const __m128i same = _mm_and_si128(
      _mm_cmpeq_epi32(rows, _mm_set1_epi32(firstRow)),
      _mm_cmpeq_epi32(columns, _mm_add_epi32(_mm_set1_epi32(firstColumn), _mm_setr_epi32(0, 1, 2, 3))));
  if (_mm_movemask_epi8(same) != 0xFFFF) return false;
  const uint8_t* p = row.packed[firstRow] + 4 * size_t(firstColumn);
  const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m256d weightRight = _mm256_loadu_pd(row.fraction + x);
  const __m256d weightLeft = _mm256_sub_pd(_mm256_set1_pd(1.0), weightRight);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m128i y = interpolateLanes(_mm_and_si128(left, low), _mm_and_si128(right, low), weightLeft, weightRight, half);
  const __m128i u = interpolateLanes(_mm_and_si128(_mm_srli_epi32(left, 8), low), _mm_and_si128(_mm_srli_epi32(right, 8), low),
                                     weightLeft, weightRight, half);
  const __m128i v = interpolateLanes(_mm_srli_epi32(left, 16), _mm_srli_epi32(right, 16), weightLeft, weightRight, half);
  // Bytes Y U V of each pixel from Y0..Y3 U0..U3 V0..V3.
  const __m128i interleave = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  samples = _mm_shuffle_epi8(_mm_packus_epi16(_mm_packs_epi32(y, u), _mm_packs_epi32(v, v)), interleave);
  return true;
}

// The four pixels from x from the packed rows; holes get the neutral colour
// and coverage 0. fetchQuadsFrom: four at a time while four remain, returning
// the first column left.
__attribute__((always_inline)) inline void fetchQuad(const FetchRow& row, int x) {
  // Hole flags of the four pixels (bytes 0 ... 3) spread over their samples.
  const __m128i spreadHoles = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, -1, -1, -1, -1);
  const __m128i neutral = _mm_set1_epi8(char(kHoleSample));
  const __m128i holes = holesOf(row, x);
  const __m128i holeBytes = _mm_packs_epi16(_mm_packs_epi32(holes, holes), _mm_setzero_si128());
  uint8_t* out = row.colour + 3 * x;
  const uint32_t coverage = ~uint32_t(_mm_cvtsi128_si32(holeBytes));
  std::memcpy(row.coverage + x, &coverage, 4);
  if (coverage == 0) {
    std::memset(out, kHoleSample, 12);
    return;
  }
  __m128i samples;
  if (coverage != ~0u || !fourNeighbours(row, x, samples)) {
    const __m128i holeSamples = _mm_shuffle_epi8(holeBytes, spreadHoles);
    samples = _mm_or_si128(_mm_and_si128(holeSamples, neutral), _mm_andnot_si128(holeSamples, fourPixels(row, x, holes)));
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), samples);
  const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(samples, 8)));
  std::memcpy(out + 8, &last, 4);
}

inline int fetchQuadsFrom(const FetchRow& row, int x) {
  for (; x + 3 < row.width; x += 4) fetchQuad(row, x);
  return x;
}

// The 24 samples Y U V of eight pixels from their planes' bytes (the low
// eight bytes of y, u and v).
inline void storeInterleaved(__m128i y, __m128i u, __m128i v, uint8_t* out) {
  const __m128i yu = _mm_unpacklo_epi64(y, u);  // Y0 ... Y7 U0 ... U7
  const __m128i firstFromYu = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i firstFromV = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i lastFromYu = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i lastFromV = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_or_si128(_mm_shuffle_epi8(yu, firstFromYu), _mm_shuffle_epi8(v, firstFromV)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                   _mm_or_si128(_mm_shuffle_epi8(yu, lastFromYu), _mm_shuffle_epi8(v, lastFromV)));
}

// Whether the eight pixels from x are no holes (edges, positions outside)
// and their source positions neighbours on one row: then 36 bytes of that
// packed row hold every pixel's left sample and its right-hand neighbour
// (the last pixel's being itself), from p.
inline bool eightNeighbours(const FetchRow& row, int x, const uint8_t*& p) {
  const int firstRow = row.sourceRow[x];
  const int firstColumn = row.sourceColumn[x];
  uint64_t edges;
  std::memcpy(&edges, row.edges + x, 8);
  if (edges != 0 || firstRow < 0 || firstColumn > row.width - 8) return false;
  const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.sourceRow + x));
  const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.sourceColumn + x));
  const __m256i same = _mm256_and_si256(
      _mm256_cmpeq_epi32(rows, _mm256_set1_epi32(firstRow)),
      _mm256_cmpeq_epi32(columns, _mm256_add_epi32(_mm256_set1_epi32(firstColumn), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))));
  if (_mm256_movemask_epi8(same) != -1) return false;
  p = row.packed[firstRow] + 4 * size_t(firstColumn);
  return true;
}

// One plane of eight neighbouring pixels (their int lanes, four and four):
// InterpolateSample's operations up to the truncation, as words clamped by
// the saturating pack.
__attribute__((always_inline)) inline __m128i interpolateEightLanes(__m256i left, __m256i right, __m256d weightLeft0,
                                                                    __m256d weightRight0, __m256d weightLeft1,
                                                                    __m256d weightRight1, __m256d half) {
  const __m128i low = interpolateLanes(_mm256_castsi256_si128(left), _mm256_castsi256_si128(right), weightLeft0,
                                       weightRight0, half);
  const __m128i high = interpolateLanes(_mm256_extracti128_si256(left, 1), _mm256_extracti128_si256(right, 1),
                                        weightLeft1, weightRight1, half);
  return _mm_packs_epi32(low, high);
}

// Eight neighbouring pixels from p (eightNeighbours): one pixel in each int
// lane (Y, U, V, 0), taken apart by shifts.
inline void fetchEightNeighbours(const FetchRow& row, int x, const uint8_t* p) {
  const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d weightRight0 = _mm256_loadu_pd(row.fraction + x);
  const __m256d weightRight1 = _mm256_loadu_pd(row.fraction + x + 4);
  const __m256d weightLeft0 = _mm256_sub_pd(one, weightRight0);
  const __m256d weightLeft1 = _mm256_sub_pd(one, weightRight1);
  auto plane = [&](__m256i l, __m256i r) {
    return interpolateEightLanes(l, r, weightLeft0, weightRight0, weightLeft1, weightRight1, half);
  };
  const __m128i y = plane(_mm256_and_si256(left, low), _mm256_and_si256(right, low));
  const __m128i u = plane(_mm256_and_si256(_mm256_srli_epi32(left, 8), low), _mm256_and_si256(_mm256_srli_epi32(right, 8), low));
  const __m128i v = plane(_mm256_srli_epi32(left, 16), _mm256_srli_epi32(right, 16));
  const __m128i yu = _mm_packus_epi16(y, u);
  storeInterleaved(yu, _mm_srli_si128(yu, 8), _mm_packus_epi16(v, v), row.colour + 3 * x);
  std::memset(row.coverage + x, kFetched, 8);
}

// The fetch at the pixels whose mask sample is not 0: eight marked pixels
// at once as the row fetch takes them (the inside of a hole), others one by
// one; the other pixels are left as they are.
[[maybe_unused]] void fetchMaskedAvx2(const FetchRow& row, const uint8_t* mask) {
  int x = 0;
  if (row.packed) {
    for (; x + 8 <= row.width; x += 8) {
      if (eightClear(mask, x)) continue;
      if (eightMarked(mask, x)) {
        const uint8_t* p = nullptr;
        if (eightNeighbours(row, x, p)) {
          fetchEightNeighbours(row, x, p);
        } else {
          fetchQuad(row, x);
          fetchQuad(row, x + 4);
        }
        continue;
      }
      for (int k = x; k < x + 8; ++k)
        if (mask[k] != 0) fetchPixelSse2(row, k);
    }
  }
  for (; x < row.width; ++x)
    if (mask[x] != 0) fetchPixelSse2(row, x);
}

// Eight pixels at a time where they are neighbours (most of a warp), else
// four at a time, from the packed rows (without them as the SSE2 fetch), then
// the SSE2 pairs.
[[maybe_unused]] void fetchRowAvx2(const FetchRow& row) {
  if (!row.packed) {
    fetchPairsFrom(row, 0);
    return;
  }
  int x = 0;
  for (; x + 8 <= row.width; x += 8) {
    const uint8_t* p = nullptr;
    if (eightNeighbours(row, x, p)) {
      fetchEightNeighbours(row, x, p);
    } else {
      fetchQuad(row, x);
      fetchQuad(row, x + 4);
    }
  }
  fetchPairsFrom(row, fetchQuadsFrom(row, x));
}

}  // namespace
}  // namespace view_synthesis::dsp
