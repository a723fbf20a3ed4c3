// The AVX2 rows of the mesh warp and the texture fetch (MeshRows.h): four
// landings, segments or pixels per vector of doubles. Every lane runs the
// reference's operations (the positions with the same IEEE operations, the
// filters in exact integer arithmetic); whatever a group of four cannot take
// at once goes sample by sample through the shared rules.
#include <cstdint>
#include <cstring>

#include <type_traits>

#include "Fill.h"
#include "Vectors.h"
#include "common/dsp/MeshRows.h"

QRJ_DSP_AVX2_BEGIN
#include "VectorsAvx2.h"
#include "CleanExit.h"

namespace view_synthesis::dsp {

namespace {

// The same integers as the reference: max_pd takes -2^30 for NaN as
// MeshClamp does, and floor, ceil and the truncation are exact in both.
void landingColumnsAvx2(const double* u, int count, int* floors, int* ceils, int* rounds) {
  const __m256d lo = _mm256_set1_pd(-kMeshColumnLimit), hi = _mm256_set1_pd(kMeshColumnLimit);
  const __m256d half = _mm256_set1_pd(0.5);
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m256d c = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(u + x), lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(floors + x), _mm256_cvttpd_epi32(_mm256_floor_pd(c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ceils + x), _mm256_cvttpd_epi32(_mm256_ceil_pd(c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rounds + x), _mm256_cvttpd_epi32(_mm256_add_pd(c, half)));
  }
  for (; x < count; ++x) {
    const double c = MeshClamp(u[x]);
    floors[x] = MeshFloor(c);
    ceils[x] = MeshCeil(c);
    rounds[x] = int(c + 0.5);
  }
}

// What one segment of a group of four writes: nothing, one column (column
// and value known), or the general case (MeshSegmentWrites: more columns,
// or both ends at one position).
enum SegmentPlan : int32_t { kNone = 0, kOne = 1, kMore = 2 };

// 64-bit lane masks to 32-bit ones.
inline __m128i narrowMask(__m256d m) {
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), pick));
}

// Segments x ... x + 3 planned at once: each lane runs MeshSegmentWrites'
// tests and, for one column, MeshSegmentDepth's operations.
inline void planFour(const MeshRow& row, int x, int32_t* plan, int32_t* column, int32_t* value) {
  const __m128i da = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.depths + x));
  const __m128i db = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.depths + x + 1));
  const __m128i stepOk = _mm_cmpgt_epi32(_mm_set1_epi32(row.maxStep + 1), _mm_abs_epi32(_mm_sub_epi32(db, da)));
  const __m256d ua = _mm256_loadu_pd(row.u + x), ub = _mm256_loadu_pd(row.u + x + 1);
  const __m256d risingD = _mm256_cmp_pd(ua, ub, _CMP_LT_OQ);
  const __m256d lo = _mm256_blendv_pd(ub, ua, risingD), hi = _mm256_blendv_pd(ua, ub, risingD);
  const __m256d spanOkD = _mm256_cmp_pd(_mm256_sub_pd(hi, lo), _mm256_set1_pd(row.maxSpan), _CMP_LE_OQ);
  const __m256d equalD = _mm256_cmp_pd(hi, lo, _CMP_EQ_OQ);
  const __m128i rising = narrowMask(risingD), spanOk = narrowMask(spanOkD), equal = narrowMask(equalD);
  const __m128i ceil0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.ceils + x));
  const __m128i ceil1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.ceils + x + 1));
  const __m128i floor0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.floors + x));
  const __m128i floor1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.floors + x + 1));
  const __m128i first = _mm_max_epi32(_mm_setzero_si128(), _mm_blendv_epi8(ceil1, ceil0, rising));
  const __m128i last = _mm_min_epi32(_mm_set1_epi32(row.width - 1), _mm_blendv_epi8(floor0, floor1, rising));
  const __m128i inside = _mm_cmpgt_epi32(_mm_add_epi32(last, _mm_set1_epi32(1)), first);  // first <= last
  const __m128i drawn = _mm_and_si128(_mm_and_si128(stepOk, spanOk), inside);
  const __m128i one = _mm_andnot_si128(equal, _mm_cmpeq_epi32(first, last));
  // kOne where drawn and one column at distinct ends, kMore where drawn otherwise.
  const __m128i planned = _mm_and_si128(drawn, _mm_blendv_epi8(_mm_set1_epi32(kMore), _mm_set1_epi32(kOne), one));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(plan), planned);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(column), first);
  const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_sub_pd(ub, ua));
  const __m256d t = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(first), ua), inverse);
  const __m256d v = _mm256_add_pd(
      _mm256_add_pd(_mm256_cvtepi32_pd(da), _mm256_mul_pd(t, _mm256_cvtepi32_pd(_mm_sub_epi32(db, da)))),
      _mm256_set1_pd(0.5));
  // Lanes not kOne may hold anything (even NaN): their value is not used.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(value), _mm256_cvttpd_epi32(v));
}

// The writes of the reference in another order (which the nearer-wins rule
// makes no matter): four segments planned at once, the single columns
// written from the plan.
void drawRowAvx2(const MeshRow& rowIn) {
  // A copy of the row's pointers that the byte stores cannot alias (else
  // every store would reload them).
  const MeshRow row = rowIn;
  const int width = row.width;
  alignas(16) int32_t plan[4], column[4], value[4];
  int x = 0;
  // Segments x ... x + 3 need samples up to x + 4.
  for (; x + 5 <= width; x += 4) {
    planFour(row, x, plan, column, value);
    for (int k = 0; k < 4; ++k) {
      MeshSampleWrite(row, x + k);
      if (plan[k] == kOne) {
        MeshWrite(row.depth, row.state, column[k], uint16_t(value[k]));
      } else if (plan[k] == kMore) {
        MeshSegmentWrites(row, x + k);
      }
    }
  }
  for (; x < width; ++x) {
    MeshSampleWrite(row, x);
    if (x + 1 < width) MeshSegmentWrites(row, x);
  }
}

// The four select bytes from x (all set without a selection).
inline uint32_t selectedFour(const uint8_t* select, int x) {
  uint32_t selected = 0x01010101u;
  if (select) std::memcpy(&selected, select + x, 4);
  return selected;
}
// Whether none of four select bytes is zero.
inline bool allSelected(uint32_t selected) { return ((selected - 0x01010101u) & ~selected & 0x80808080u) == 0; }

// The terms of one level for four lanes: h[level] of each lane. Loads one by
// one (gathers are slower on some CPUs), one broadcast where the four share
// the level (a smooth depth).
inline __m256d termsAt(const double* h, const int32_t* levels, bool shared) {
  if (shared) return _mm256_broadcast_sd(h + levels[0]);
  return _mm256_setr_pd(h[levels[0]], h[levels[1]], h[levels[2]], h[levels[3]]);
}

// The positions u of pixels x ... x + 3 at the levels `levels`
// (FetchPosition's operations).
inline __m256d positionsAt(const CubicFetchRow& row, const int32_t* levels, bool shared, __m256d xd) {
  const __m256d h0 = termsAt(row.h0, levels, shared);
  const __m256d h1y = termsAt(row.h1y, levels, shared);
  const __m256d h2 = termsAt(row.h2, levels, shared);
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h0, xd), h1y), h2);
}

// Four pixels at a time where all four are selected, map inside the source
// and read whole taps (1 <= x0 <= W - 3) with the cubic filter; other groups
// of four pixel by pixel.
void fetchCubicRowAvx2(const CubicFetchRow& rowIn) {
  // A copy of the row's pointers that the byte stores cannot alias.
  const CubicFetchRow row = rowIn;
  const int width = row.width;
  const __m256d minusOne = _mm256_set1_pd(-1.0), widthV = _mm256_set1_pd(double(width));
  const __m256d phases = _mm256_set1_pd(double(kFetchPhases)), half = _mm256_set1_pd(0.5);
  const __m256d inverseOne = _mm256_set1_pd(1.0 / kMeshDepthOne);  // a power of two: the product is the quotient
  const __m128i levelMax = _mm_set1_epi32(kMeshLevels - 1), one = _mm_set1_epi32(1);
  const uint8_t* luma = row.source[0];
  bool fetched = false;
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const uint32_t selected = selectedFour(row.select, x);
    if (selected == 0) {
      // None selected (most of a residual's row): nothing is written.
      fetched = false;
      continue;
    }
    if (!row.cubic || !allSelected(selected)) {
      for (int k = 0; k < 4; ++k) fetched = FetchPixel(row, x + k, fetched);
      continue;
    }
    const __m128i d = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.depth + x)));
    const __m128i level = _mm_srli_epi32(d, kMeshFractionBits);
    const __m128i next = _mm_min_epi32(_mm_add_epi32(level, one), levelMax);
    const __m256d fraction =
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(d, _mm_set1_epi32(kMeshDepthOne - 1))), inverseOne);
    const __m256d xd = _mm256_setr_pd(x, x + 1, x + 2, x + 3);
    alignas(16) int32_t levels[4], nexts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(levels), level);
    _mm_store_si128(reinterpret_cast<__m128i*>(nexts), next);
    const bool shared = levels[0] == levels[3] && levels[1] == levels[2] && levels[0] == levels[1];
    const __m256d u0 = positionsAt(row, levels, shared, xd);
    const __m256d u =
        _mm256_add_pd(u0, _mm256_mul_pd(fraction, _mm256_sub_pd(positionsAt(row, nexts, shared, xd), u0)));
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(u, minusOne, _CMP_GT_OQ), _mm256_cmp_pd(u, widthV, _CMP_LT_OQ));
    // The floor of u > -1 is the reference's x0 (the truncation, or -1 below 0).
    const __m256d floorU = _mm256_floor_pd(u);
    const __m128i x0 = _mm256_cvttpd_epi32(floorU);
    const __m128i phase = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(u, floorU), phases), half));
    const bool allInside = _mm256_movemask_pd(inside) == 15;
    const bool wholeTaps = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(x0, _mm_setzero_si128()),
                                                           _mm_cmplt_epi32(x0, _mm_set1_epi32(width - 2)))) == 0xFFFF;
    if (!allInside || !wholeTaps) {
      for (int k = 0; k < 4; ++k) fetched = FetchPixel(row, x + k, fetched);
      continue;
    }
    // Luma: the four taps x0 - 1 ... x0 + 2 of each lane in one 32-bit load,
    // and the lane's four weights in one 64-bit load.
    alignas(16) int32_t columns[4], lanesPhase[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(columns), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanesPhase), phase);
    int32_t tap[4];
    int64_t weight[4];
    for (int k = 0; k < 4; ++k) {
      std::memcpy(&tap[k], luma + columns[k] - 1, 4);
      std::memcpy(&weight[k], row.weights[lanesPhase[k]], 8);
    }
    const __m256i taps16 = _mm256_cvtepu8_epi16(_mm_setr_epi32(tap[0], tap[1], tap[2], tap[3]));
    const __m256i weights = _mm256_setr_epi64x(weight[0], weight[1], weight[2], weight[3]);
    const __m256i products = _mm256_madd_epi16(taps16, weights);  // pairs of taps summed, two per lane
    const __m256i sums = _mm256_hadd_epi32(products, products);   // lane sums in elements 0, 1, 4, 5
    const __m128i sum4 = _mm_unpacklo_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    const __m128i value = _mm_srai_epi32(_mm_add_epi32(sum4, _mm_set1_epi32(kFetchWeightOne / 2)), kFetchWeightBits);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, value), _mm_setzero_si128());
    const uint32_t four = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(row.out[0] + x, &four, 4);
    std::memset(row.valid + x, 1, 4);
    fetched = true;
    if (!row.chroma) continue;
    // Chroma at lanes 0 and 2 (even columns), repeated at 1 and 3.
    for (int k = 0; k < 4; k += 2) {
      const int c0 = columns[k], p = lanesPhase[k], left = kFetchPhases - p;
      for (int plane = 1; plane < 3; ++plane) {
        const uint8_t* s = row.source[plane];
        const uint8_t v = uint8_t((s[c0] * left + s[c0 + 1] * p + kFetchPhases / 2) >> kFetchPhaseBits);
        row.out[plane][x + k] = row.out[plane][x + k + 1] = v;
      }
    }
  }
  for (; x < width; ++x) fetched = FetchPixel(row, x, fetched);
}

}  // namespace

void FillAvx2Mesh(KernelTable& t) {
  t.mesh = {QRJ_DSP_CLEAN(landingColumnsAvx2), QRJ_DSP_CLEAN(drawRowAvx2), QRJ_DSP_CLEAN(fetchCubicRowAvx2)};
}

}  // namespace view_synthesis::dsp
QRJ_DSP_AVX2_END
