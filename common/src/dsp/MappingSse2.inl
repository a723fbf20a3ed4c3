#pragma once
// The SSE2 row mappings; the AVX2 kernels include them for their tails.
// Every lane runs the operations of the per-sample rules (Mapping.h) in the
// same order, so each result is bit for bit the reference's.
#include <limits>

#include "RowKernels.inl"
#include "Vectors.h"
#include "common/dsp/Mapping.h"

namespace view_synthesis::dsp {
namespace {

static_assert(kOutsideRows == -1, "the vector coding ORs an all-ones mask in for rows outside");

// Columns mapped per block of the dividing forward mapping: the block's
// numerators, denominators and division list stay in the first-level cache.
constexpr int kForwardBlock = 256;

// Codes four samples from their truncated rounded quotients u, v (lanes in
// column order). The truncation gives INT_MIN for every value that is not
// finite or does not fit an int, so without an INT_MIN lane all four fit and
// only the row test remains. With one, the caller codes the four one by one
// (an in-range value may truncate to INT_MIN too). Without kChecked every
// position is known to fit (HomographyTable::positionsFit).
template <bool kChecked = true>
inline bool codeFits(__m128i u, __m128i v, __m128i lastRow, int* columns, int* rows) {
  const __m128i indefinite = _mm_set1_epi32(std::numeric_limits<int>::min());
  if (kChecked &&
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(u, indefinite), _mm_cmpeq_epi32(v, indefinite))) != 0)
    return false;
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), v), _mm_cmpgt_epi32(v, lastRow));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(columns), u);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), _mm_or_si128(v, outside));
  return true;
}

// CodeSample for four samples: quotients x01, y01 of samples 0 and 1, x23, y23 of samples 2 and 3.
template <bool kChecked = true>
inline void codeQuad(__m128d x01, __m128d y01, __m128d x23, __m128d y23, __m128i lastRow, int height, int* columns,
                     int* rows) {
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i u = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(x01, half)), _mm_cvttpd_epi32(_mm_add_pd(x23, half)));
  const __m128i v = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(y01, half)), _mm_cvttpd_epi32(_mm_add_pd(y23, half)));
  if (codeFits<kChecked>(u, v, lastRow, columns, rows)) return;
  alignas(16) double x[4], y[4];
  _mm_store_pd(x, x01);
  _mm_store_pd(x + 2, x23);
  _mm_store_pd(y, y01);
  _mm_store_pd(y + 2, y23);
  for (int k = 0; k < 4; ++k) CodeSample(x[k], y[k], height, columns[k], rows[k]);
}

// (p0, p1) of the sample at column x of row y from its level's lanes.
inline __m128d numeratorsOf(const double* lanes, __m128d xLanes, __m128d yLanes) {
  return _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_load_pd(lanes), xLanes), _mm_mul_pd(_mm_load_pd(lanes + 2), yLanes)),
                    _mm_load_pd(lanes + 4));
}

// Columns first ... end - 1 (a multiple of four of them) of a row where every
// p2 is exactly 1: the quotients are the numerators themselves.
template <bool kChecked>
void unitQuads(const double (*lanes)[8], const uint8_t* levels, int first, int end, int y, int height, int* columns,
               int* rows) {
  const __m128d yLanes = _mm_set1_pd(double(y));
  const __m128i lastRow = _mm_set1_epi32(height - 1);
  const __m128d one = _mm_set1_pd(1.0);
  for (int x = first; x < end; x += 4) {
    const __m128d x0 = _mm_set1_pd(double(x));
    const __m128d x1 = _mm_add_pd(x0, one);
    const __m128d x2 = _mm_add_pd(x1, one);
    const __m128d x3 = _mm_add_pd(x2, one);
    const __m128d n0 = numeratorsOf(lanes[levels[x]], x0, yLanes);
    const __m128d n1 = numeratorsOf(lanes[levels[x + 1]], x1, yLanes);
    const __m128d n2 = numeratorsOf(lanes[levels[x + 2]], x2, yLanes);
    const __m128d n3 = numeratorsOf(lanes[levels[x + 3]], x3, yLanes);
    codeQuad<kChecked>(_mm_unpacklo_pd(n0, n1), _mm_unpackhi_pd(n0, n1), _mm_unpacklo_pd(n2, n3),
                       _mm_unpackhi_pd(n2, n3), lastRow, height, columns + x, rows + x);
  }
}

// The samples of columns first ... end - 1 of a row where every p2 is exactly 1, one by one.
void unitTail(const double (*lanes)[8], const uint8_t* levels, int first, int end, int y, int height, int* columns,
              int* rows) {
  const __m128d yLanes = _mm_set1_pd(double(y));
  for (int x = first; x < end; ++x) {
    alignas(16) double p01[2];
    _mm_store_pd(p01, numeratorsOf(lanes[levels[x]], _mm_set1_pd(double(x)), yLanes));
    CodeSample(p01[0], p01[1], height, columns[x], rows[x]);
  }
}

void forwardUnitRow(const HomographyTable& t, const uint8_t* levels, int first, int end, int y, int height,
                    int* columns, int* rows) {
  const int quadsEnd = first + (end - first) / 4 * 4;
  (t.positionsFit ? &unitQuads<false> : &unitQuads<true>)(t.lanes, levels, first, quadsEnd, y, height, columns, rows);
  unitTail(t.lanes, levels, quadsEnd, end, y, height, columns, rows);
}

// The dividing mapping of columns first ... end - 1: per sample, p0 and p1
// share one vector and p2 is scalar. Only samples whose p2 is not 1 (most
// are 1 between cameras that differ by a shift) are divided, from a list
// made in a pass of its own: list stores whose address waits for the
// products would hold back the table loads of the next samples.
void forwardDividingRow(const HomographyTable& t, const uint8_t* levels, int first, int end, int y, int height,
                        int* columns, int* rows) {
  alignas(16) double numerators[2 * kForwardBlock];  // p0, p1 of each sample, then the quotients
  double denominator[kForwardBlock];
  uint8_t notOne[kForwardBlock];
  int divided[kForwardBlock];
  const double yd = y;
  const __m128d yLanes = _mm_set1_pd(yd);
  const __m128i lastRow = _mm_set1_epi32(height - 1);
  for (int start = first; start < end; start += kForwardBlock) {
    const uint8_t* source = levels + start;
    const int count = end - start < kForwardBlock ? end - start : kForwardBlock;
    double xd = start;
    __m128d xLanes = _mm_set1_pd(xd);
    for (int i = 0; i < count; ++i) {
      const double* f = t.h[source[i]];
      _mm_store_pd(numerators + 2 * i, numeratorsOf(t.lanes[source[i]], xLanes, yLanes));
      const double p2 = f[6] * xd + f[7] * yd + f[8];
      denominator[i] = p2;
      notOne[i] = p2 != 1.0;  // NaN is not 1
      xd += 1.0;
      xLanes = _mm_add_pd(xLanes, _mm_set1_pd(1.0));
    }
    int listed = 0;
    for (int i = 0; i < count; ++i) {
      divided[listed] = i;
      listed += notOne[i];
    }
    for (int k = 0; k < listed; ++k) {
      double* p01 = numerators + 2 * divided[k];
      _mm_store_pd(p01, _mm_div_pd(_mm_load_pd(p01), _mm_set1_pd(denominator[divided[k]])));
    }
    int* c = columns + start;
    int* r = rows + start;
    int i = 0;
    for (; i + 3 < count; i += 4) {
      const __m128d n0 = _mm_load_pd(numerators + 2 * i), n1 = _mm_load_pd(numerators + 2 * i + 2);
      const __m128d n2 = _mm_load_pd(numerators + 2 * i + 4), n3 = _mm_load_pd(numerators + 2 * i + 6);
      codeQuad(_mm_unpacklo_pd(n0, n1), _mm_unpackhi_pd(n0, n1), _mm_unpacklo_pd(n2, n3), _mm_unpackhi_pd(n2, n3),
               lastRow, height, c + i, r + i);
    }
    for (; i < count; ++i) CodeSample(numerators[2 * i], numerators[2 * i + 1], height, c[i], r[i]);
  }
}

[[maybe_unused]] void forwardRowSse2(const HomographyTable& t, const uint8_t* levels, int first, int end, int y, int height,
                    int* columns, int* rows) {
  if (t.unitDenominator) {
    forwardUnitRow(t, levels, first, end, y, height, columns, rows);
    return;
  }
  forwardDividingRow(t, levels, first, end, y, height, columns, rows);
}

// The source positions of pixels x and x + 1 of row yd: each lane runs
// MapBackwardPixel's operations for its pixel (a division by exactly 1 gives
// the numerator unchanged, so a lane whose w is 1 may be divided when the
// other one is not), then its range test, truncation and fraction. Lanes
// outside keep whatever the conversions give in column and fraction.
inline void backwardPair(const HomographyTable& t, const uint8_t* levels, int x, double yd, double widthD,
                         double heightD, int* sourceRow, int* sourceColumn, double* fraction) {
  const double* h0 = t.h[levels[x]];
  const double* h1 = t.h[levels[x + 1]];
  const double xd = x;
  const double xd1 = x + 1;
  const __m128d y2 = _mm_set1_pd(yd);
  const __m128d ab0 = numeratorsOf(t.lanes[levels[x]], _mm_set1_pd(xd), y2);
  const __m128d ab1 = numeratorsOf(t.lanes[levels[x + 1]], _mm_set1_pd(xd1), y2);
  const __m128d w = _mm_add_pd(
      _mm_add_pd(_mm_mul_pd(_mm_setr_pd(h0[6], h1[6]), _mm_setr_pd(xd, xd1)), _mm_mul_pd(_mm_setr_pd(h0[7], h1[7]), y2)),
      _mm_setr_pd(h0[8], h1[8]));
  __m128d u = _mm_unpacklo_pd(ab0, ab1);
  __m128d b = _mm_unpackhi_pd(ab0, ab1);
  if (_mm_movemask_pd(_mm_cmpeq_pd(w, _mm_set1_pd(1.0))) != 3) {
    u = _mm_div_pd(u, w);
    b = _mm_div_pd(b, w);
  }
  const __m128d v = _mm_add_pd(b, _mm_set1_pd(0.5));
  const __m128d minusOne = _mm_set1_pd(-1.0);
  const __m128d inside = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(u, minusOne), _mm_cmplt_pd(u, _mm_set1_pd(widthD))),
                                    _mm_and_pd(_mm_cmpgt_pd(v, minusOne), _mm_cmplt_pd(v, _mm_set1_pd(heightD))));
  const __m128i insideLanes = _mm_shuffle_epi32(_mm_castpd_si128(inside), _MM_SHUFFLE(3, 3, 2, 0));
  const __m128i x0 = _mm_cvttpd_epi32(u);
  const __m128i r = _mm_cvttpd_epi32(v);
  const __m128i rowCodes = _mm_or_si128(_mm_and_si128(insideLanes, r), _mm_andnot_si128(insideLanes, _mm_set1_epi32(-1)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(sourceColumn + x), x0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(sourceRow + x), rowCodes);
  _mm_storeu_pd(fraction + x, _mm_sub_pd(u, _mm_cvtepi32_pd(x0)));
}

// Columns from x to the end of the row: pairs, then the last pixel alone.
void backwardPairsFrom(const HomographyTable& t, const uint8_t* levels, int x, int width, int height, int y,
                       int* sourceRow, int* sourceColumn, double* fraction) {
  const double yd = y;
  for (; x + 1 < width; x += 2) backwardPair(t, levels, x, yd, width, height, sourceRow, sourceColumn, fraction);
  if (x < width) MapBackwardPixel(t.h[levels[x]], x, yd, width, height, sourceRow[x], sourceColumn[x], fraction[x]);
}

// MapBackwardPixel at the pixels whose mask sample is not 0, found a vector of
// V at a time; their packed texture samples, where given, are requested at
// once, to arrive while the caller searches the row.
template <class V>
void backwardMasked(const HomographyTable& t, const uint8_t* levels, const uint8_t* mask, int width, int height, int y,
                    int* sourceRow, int* sourceColumn, double* fraction, const uint8_t* const* packed) {
  for (int x = Scans<V>::nextNonZero(mask, 0, width); x < width; x = Scans<V>::nextNonZero(mask, x + 1, width)) {
    MapBackwardPixel(t.h[levels[x]], x, y, width, height, sourceRow[x], sourceColumn[x], fraction[x]);
    if (packed && sourceRow[x] >= 0) __builtin_prefetch(packed[sourceRow[x]] + 4 * size_t(sourceColumn[x]));
  }
}

[[maybe_unused]] void backwardRowSse2(const HomographyTable& t, const uint8_t* levels, int width, int height, int y, int* sourceRow,
                     int* sourceColumn, double* fraction) {
  backwardPairsFrom(t, levels, 0, width, height, y, sourceRow, sourceColumn, fraction);
}

// Both ends of a stretch of one level, lane 0 at a and lane 1 at b, each
// coordinate with the products and sums of the reference; every comparison
// is made, without branches.
[[maybe_unused]] bool stretchInsideSse2(const double* h, int a, int b, double yd, double innerColumns, double innerRows) {
  const __m128d x = _mm_set_pd(static_cast<double>(b), static_cast<double>(a));
  const __m128d y = _mm_set1_pd(yd);
  auto coordinate = [&](const double* row) {
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(row[0]), x), _mm_mul_pd(_mm_set1_pd(row[1]), y)),
                      _mm_set1_pd(row[2]));
  };
  const __m128d p0 = coordinate(h), p1 = coordinate(h + 3), p2 = coordinate(h + 6);
  const __m128d positive = _mm_cmpgt_pd(p2, _mm_setzero_pd());
  // The smaller p2 (both are numbers where both are positive).
  const __m128d smaller = _mm_min_pd(p2, _mm_shuffle_pd(p2, p2, 1));
  const __m128d low = _mm_mul_pd(_mm_set1_pd(kStretchLow), smaller);
  const __m128d columns = _mm_mul_pd(_mm_set1_pd(innerColumns), smaller);
  const __m128d rows = _mm_mul_pd(_mm_set1_pd(innerRows), smaller);
  const __m128d inside = _mm_and_pd(_mm_and_pd(positive, _mm_and_pd(_mm_cmpgt_pd(p0, low), _mm_cmplt_pd(p0, columns))),
                                    _mm_and_pd(_mm_cmpgt_pd(p1, low), _mm_cmplt_pd(p1, rows)));
  return _mm_movemask_pd(inside) == 3;
}

}  // namespace
}  // namespace view_synthesis::dsp
