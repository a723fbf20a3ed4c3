// The AVX-512 row mappings and texture fetch: eight pixels per vector of
// doubles, lane k holding pixel x + k. Eight neighbouring pixels of one depth
// level (most of a depth map) take their homography as broadcast constants,
// with the reference's products and sums lane by lane; eight of mixed levels
// go through the AVX2 quads (MappingAvx2.inl). The fetch reads the eight
// pixels' packed samples with one load where their source positions are
// neighbours on one row (most of a warp), else as two AVX2 quads.
#include <cstring>
#include <limits>

#include <type_traits>

#include "Fill.h"
#include "Vectors.h"
#include "common/dsp/Mapping.h"

QRJ_DSP_AVX512_BEGIN
#include "VectorsAvx2.h"
#include "CleanExit.h"
#include "MappingAvx2.inl"

namespace view_synthesis::dsp {

namespace {

// The level of the eight pixels from x when they share one, else -1.
inline int sharedLevel(const uint8_t* levels, int x) {
  uint64_t word;
  std::memcpy(&word, levels + x, 8);
  const uint64_t level = word & 0xFF;
  return word == level * 0x0101010101010101ull ? int(level) : -1;
}

// The columns x ... x + 7 (whole numbers: adding 8 to them is exact).
inline __m512d columnsFrom(double xd) {
  return _mm512_add_pd(_mm512_set1_pd(xd), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
}

// Row c of p = h (x, y, 1) at the eight columns of xs: (h[3c] x + h[3c + 1] y) + h[3c + 2]
// lane by lane (the product h[3c + 1] y is the same in every lane).
inline __m512d coordinate(const double* h, int c, __m512d xs, double yd) {
  return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(h[3 * c]), xs), _mm512_set1_pd(h[3 * c + 1] * yd)),
                       _mm512_set1_pd(h[3 * c + 2]));
}

// The forward mapping where p2 is exactly 1: eight pixels of one level at
// once, the others by the AVX2 quads. kChecked: positions may not fit an int.
template <bool kChecked>
void unitRowAvx512(const HomographyTable& t, const uint8_t* levels, int first, int end, int y, int height, int* columns,
                   int* rows) {
  const double yd = y;
  const __m256d yLanes = _mm256_set1_pd(yd);
  const __m128i lastRow = _mm_set1_epi32(height - 1);
  const __m256i lastRow8 = _mm256_set1_epi32(height - 1);
  const __m512d half = _mm512_set1_pd(0.5);
  const __m256d four = _mm256_set1_pd(4.0);
  int x = first;
  for (; x + 8 <= end; x += 8) {
    const int level = sharedLevel(levels, x);
    if (level < 0) {
      const __m256d xEven = evenColumns(x), xOdd = oddColumns(x);
      unitQuadAvx2<kChecked>(t.lanes, levels, x, xEven, xOdd, yLanes, lastRow, height, columns, rows);
      unitQuadAvx2<kChecked>(t.lanes, levels, x + 4, _mm256_add_pd(xEven, four), _mm256_add_pd(xOdd, four), yLanes,
                             lastRow, height, columns, rows);
      continue;
    }
    const double* h = t.h[level];
    const __m512d xs = columnsFrom(x);
    const __m512d p0 = coordinate(h, 0, xs, yd);
    const __m512d p1 = coordinate(h, 1, xs, yd);
    const __m256i u = _mm512_cvttpd_epi32(_mm512_add_pd(p0, half));
    const __m256i v = _mm512_cvttpd_epi32(_mm512_add_pd(p1, half));
    // The truncation gives INT_MIN for every value that does not fit an int
    // (and for one in-range value): such eight are coded one by one.
    if (kChecked) {
      const __m256i indefinite = _mm256_set1_epi32(std::numeric_limits<int>::min());
      if ((_mm256_cmpeq_epi32_mask(u, indefinite) | _mm256_cmpeq_epi32_mask(v, indefinite)) != 0) {
        alignas(64) double xs0[8], ys0[8];
        _mm512_store_pd(xs0, p0);
        _mm512_store_pd(ys0, p1);
        for (int k = 0; k < 8; ++k) CodeSample(xs0[k], ys0[k], height, columns[x + k], rows[x + k]);
        continue;
      }
    }
    const __mmask8 outside =
        _mm256_cmpgt_epi32_mask(_mm256_setzero_si256(), v) | _mm256_cmpgt_epi32_mask(v, lastRow8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(columns + x), u);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + x), _mm256_mask_mov_epi32(v, outside, _mm256_set1_epi32(kOutsideRows)));
  }
  if (x + 4 <= end) {
    unitQuadAvx2<kChecked>(t.lanes, levels, x, evenColumns(x), oddColumns(x), yLanes, lastRow, height, columns, rows);
    x += 4;
  }
  unitTail(t.lanes, levels, x, end, y, height, columns, rows);
}

void forwardRowAvx512(const HomographyTable& t, const uint8_t* levels, int first, int end, int y, int height,
                      int* columns, int* rows) {
  if (!t.unitDenominator) {
    forwardRowAvx2(t, levels, first, end, y, height, columns, rows);
    return;
  }
  (t.positionsFit ? &unitRowAvx512<false> : &unitRowAvx512<true>)(t, levels, first, end, y, height, columns, rows);
}

// MapBackwardPixel's range test, truncation and fraction for the eight
// pixels from x with quotients u and b. Lanes outside keep whatever the
// conversions give in column and fraction; only their row -1 is read.
inline void storePositions8(__m512d u, __m512d b, __m512d width, __m512d height, int x, int* sourceRow,
                            int* sourceColumn, double* fraction) {
  const __m512d minusOne = _mm512_set1_pd(-1.0);
  const __m512d v = _mm512_add_pd(b, _mm512_set1_pd(0.5));
  __mmask8 inside = _mm512_cmp_pd_mask(u, minusOne, _CMP_GT_OQ);
  inside = _mm512_mask_cmp_pd_mask(inside, u, width, _CMP_LT_OQ);
  inside = _mm512_mask_cmp_pd_mask(inside, v, minusOne, _CMP_GT_OQ);
  inside = _mm512_mask_cmp_pd_mask(inside, v, height, _CMP_LT_OQ);
  const __m256i x0 = _mm512_cvttpd_epi32(u);
  const __m256i r = _mm512_cvttpd_epi32(v);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sourceColumn + x), x0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sourceRow + x), _mm256_mask_mov_epi32(_mm256_set1_epi32(-1), inside, r));
  _mm512_storeu_pd(fraction + x, _mm512_sub_pd(u, _mm512_cvtepi32_pd(x0)));
}

// Eight pixels of one level from x: MapBackwardPixel lane by lane. A lane
// whose w is exactly 1 is left undivided; dividing it would not change it,
// so the eight are divided together when any w is not 1.
inline void backwardLevel8(const HomographyTable& t, const double* h, int x, double yd, __m512d width, __m512d height,
                           int* sourceRow, int* sourceColumn, double* fraction) {
  const __m512d xs = columnsFrom(x);
  __m512d u = coordinate(h, 0, xs, yd);
  __m512d b = coordinate(h, 1, xs, yd);
  if (t.constantW) {
    // w is h8 at every pixel.
    if (!(h[8] == 1.0)) {
      const __m512d w = _mm512_set1_pd(h[8]);
      u = _mm512_div_pd(u, w);
      b = _mm512_div_pd(b, w);
    }
  } else {
    const __m512d w = coordinate(h, 2, xs, yd);
    if (_mm512_cmp_pd_mask(w, _mm512_set1_pd(1.0), _CMP_NEQ_UQ) != 0) {
      u = _mm512_div_pd(u, w);
      b = _mm512_div_pd(b, w);
    }
  }
  storePositions8(u, b, width, height, x, sourceRow, sourceColumn, fraction);
}

void backwardRowAvx512(const HomographyTable& t, const uint8_t* levels, int width, int height, int y, int* sourceRow,
                       int* sourceColumn, double* fraction) {
  const double yd = y;
  const __m256d yLanes = _mm256_set1_pd(yd);
  const Bounds bounds(width, height);
  const __m512d widthLanes = _mm512_set1_pd(double(width));
  const __m512d heightLanes = _mm512_set1_pd(double(height));
  const __m256d four = _mm256_set1_pd(4.0);
  // The AVX2 quad of the four pixels from x.
  auto quad = [&](int x, __m256d xEven, __m256d xOdd) {
    if (t.constantW) {
      backwardConstantWQuad(t, levels, x, xEven, xOdd, yLanes, bounds, sourceRow, sourceColumn, fraction);
    } else {
      backwardDividingQuad(t, levels, x, yLanes, bounds, sourceRow, sourceColumn, fraction);
    }
  };
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const int level = sharedLevel(levels, x);
    if (level >= 0) {
      backwardLevel8(t, t.h[level], x, yd, widthLanes, heightLanes, sourceRow, sourceColumn, fraction);
      continue;
    }
    const __m256d xEven = evenColumns(x), xOdd = oddColumns(x);
    quad(x, xEven, xOdd);
    quad(x + 4, _mm256_add_pd(xEven, four), _mm256_add_pd(xOdd, four));
  }
  if (x + 4 <= width) {
    quad(x, evenColumns(x), oddColumns(x));
    x += 4;
  }
  backwardPairsFrom(t, levels, x, width, height, y, sourceRow, sourceColumn, fraction);
}

// MapBackwardPixel at the pixels whose mask sample is not 0: eight marked
// pixels at once (the inside of a hole), others one by one with their packed
// texture samples requested from memory ahead.
void backwardMaskedAvx512(const HomographyTable& t, const uint8_t* levels, const uint8_t* mask, int width, int height,
                          int y, int* sourceRow, int* sourceColumn, double* fraction, const uint8_t* const* packed) {
  const double yd = y;
  const __m256d yLanes = _mm256_set1_pd(yd);
  const Bounds bounds(width, height);
  const __m512d widthLanes = _mm512_set1_pd(double(width));
  const __m512d heightLanes = _mm512_set1_pd(double(height));
  auto pixel = [&](int x) {
    MapBackwardPixel(t.h[levels[x]], x, yd, width, height, sourceRow[x], sourceColumn[x], fraction[x]);
    if (packed && sourceRow[x] >= 0) __builtin_prefetch(packed[sourceRow[x]] + 4 * size_t(sourceColumn[x]));
  };
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    if (eightClear(mask, x)) continue;
    if (!eightMarked(mask, x)) {
      for (int k = x; k < x + 8; ++k)
        if (mask[k] != 0) pixel(k);
      continue;
    }
    const int level = sharedLevel(levels, x);
    if (level >= 0) {
      backwardLevel8(t, t.h[level], x, yd, widthLanes, heightLanes, sourceRow, sourceColumn, fraction);
      continue;
    }
    const double xd = x;
    backwardEight(t, levels, x, evenColumns(xd), oddColumns(xd), _mm256_add_pd(_mm256_set1_pd(xd), _mm256_setr_pd(0, 1, 2, 3)),
                  yd, yLanes, bounds, sourceRow, sourceColumn, fraction);
  }
  for (; x < width; ++x)
    if (mask[x] != 0) pixel(x);
}

// One plane of the eight pixels from their left and right samples (int
// lanes): InterpolateSample's operations up to the truncation.
inline __m256i interpolateEight(__m256i left, __m256i right, __m512d weightLeft, __m512d weightRight) {
  const __m512d l = _mm512_cvtepi32_pd(left);
  const __m512d r = _mm512_cvtepi32_pd(right);
  return _mm512_cvttpd_epi32(
      _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(weightLeft, l), _mm512_mul_pd(weightRight, r)), _mm512_set1_pd(0.5)));
}

// A plane's eight values clamped to 0 ... 255 as bytes (the narrowing
// saturates above).
inline __m128i planeBytes(__m256i values) {
  return _mm256_cvtusepi32_epi8(_mm256_max_epi32(values, _mm256_setzero_si256()));
}

// The eight pixels from x where they are neighbours (eightNeighbours): one
// pixel in each int lane (Y, U, V, 0), taken apart by shifts, eight lanes of
// doubles per plane and side; other eights go as two AVX2 quads.
inline void fetchEight(const FetchRow& row, int x) {
  const uint8_t* p = nullptr;
  if (!eightNeighbours(row, x, p)) {
    fetchQuad(row, x);
    fetchQuad(row, x + 4);
    return;
  }
  const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
  const __m512d weightRight = _mm512_loadu_pd(row.fraction + x);
  const __m512d weightLeft = _mm512_sub_pd(_mm512_set1_pd(1.0), weightRight);
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i y = interpolateEight(_mm256_and_si256(left, low), _mm256_and_si256(right, low), weightLeft, weightRight);
  const __m256i u = interpolateEight(_mm256_and_si256(_mm256_srli_epi32(left, 8), low),
                                     _mm256_and_si256(_mm256_srli_epi32(right, 8), low), weightLeft, weightRight);
  const __m256i v = interpolateEight(_mm256_srli_epi32(left, 16), _mm256_srli_epi32(right, 16), weightLeft, weightRight);
  storeInterleaved(planeBytes(y), planeBytes(u), planeBytes(v), row.colour + 3 * x);
  std::memset(row.coverage + x, kFetched, 8);
}

// Eight pixels at a time from the packed rows (without them as the SSE2
// fetch), then the AVX2 quads and the SSE2 pairs.
void fetchRowAvx512(const FetchRow& row) {
  if (!row.packed) {
    fetchPairsFrom(row, 0);
    return;
  }
  int x = 0;
  for (; x + 8 <= row.width; x += 8) fetchEight(row, x);
  fetchPairsFrom(row, fetchQuadsFrom(row, x));
}

// The fetch at the pixels whose mask sample is not 0: eight marked pixels
// at once as the row fetch takes them, others one by one; the other pixels
// are left as they are.
void fetchMaskedAvx512(const FetchRow& row, const uint8_t* mask) {
  int x = 0;
  if (row.packed) {
    for (; x + 8 <= row.width; x += 8) {
      if (eightClear(mask, x)) continue;
      if (eightMarked(mask, x)) {
        fetchEight(row, x);
        continue;
      }
      for (int k = x; k < x + 8; ++k)
        if (mask[k] != 0) fetchPixelSse2(row, k);
    }
  }
  for (; x < row.width; ++x)
    if (mask[x] != 0) fetchPixelSse2(row, x);
}

}  // namespace

void FillAvx512Mapping(KernelTable& table) {
  table.mapping.forwardRow = QRJ_DSP_CLEAN(forwardRowAvx512);
  table.mapping.backwardRow = QRJ_DSP_CLEAN(backwardRowAvx512);
  table.mapping.backwardMasked = QRJ_DSP_CLEAN(backwardMaskedAvx512);
  table.fetch.fetchRow = QRJ_DSP_CLEAN(fetchRowAvx512);
  table.fetch.fetchMasked = QRJ_DSP_CLEAN(fetchMaskedAvx512);
}

}  // namespace view_synthesis::dsp
QRJ_DSP_AVX512_END
