// The AVX2 rows of the mesh warp and the texture fetch (MeshRows.h): four
// landings, segments or pixels per vector of doubles. Every lane runs the
// reference's operations (the positions with the same IEEE operations, the
// filters in exact integer arithmetic); whatever a group of four cannot take
// at once goes sample by sample through the shared rules.
#include <algorithm>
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

// The terms of one level for four lanes: h[level] of each lane. Loads one by
// one (gathers are slower on some CPUs), one broadcast where the four share
// the level (a smooth depth).
inline __m256d termsAt(const double* h, __m128i levels, bool shared) {
  const int l0 = _mm_cvtsi128_si32(levels);
  if (shared) return _mm256_broadcast_sd(h + l0);
  return _mm256_setr_pd(h[l0], h[_mm_extract_epi32(levels, 1)], h[_mm_extract_epi32(levels, 2)],
                        h[_mm_extract_epi32(levels, 3)]);
}

// (h0 x + h1y) + h2 of four lanes at their levels.
inline __m256d positionsAt(const double* h0, const double* h1y, const double* h2, __m128i levels, bool shared,
                           __m256d xd) {
  const __m256d a = termsAt(h0, levels, shared), b = termsAt(h1y, levels, shared), c = termsAt(h2, levels, shared);
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, xd), b), c);
}

inline bool sameFour(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_shuffle_epi32(v, 0))) == 0xFFFF; }

// Four landings at a time, each lane MeshLanding's operations (the blend
// kept only where there is a fraction), and their columns: max_pd takes
// -2^30 for NaN as MeshClamp does, and floor, ceil and the truncation are
// exact in both.
void landRowAvx2(const MeshLandingRow& rowIn) {
  const MeshLandingRow row = rowIn;  // apart from the stores
  const int width = row.width;
  const __m256d lo = _mm256_set1_pd(-kMeshColumnLimit), hi = _mm256_set1_pd(kMeshColumnLimit);
  const __m256d half = _mm256_set1_pd(0.5), inverseOne = _mm256_set1_pd(1.0 / kMeshDepthOne);
  const __m128i levelMax = _mm_set1_epi32(kMeshLevels - 1), one = _mm_set1_epi32(1);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m256d xd = _mm256_setr_pd(x, x + 1, x + 2, x + 3);
    __m256d u;
    if (!row.fine) {
      uint32_t four = 0;
      std::memcpy(&four, row.levels + x, 4);
      const __m128i levels = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(four)));
      u = positionsAt(row.h0, row.h1y, row.h2, levels, sameFour(levels), xd);
    } else {
      const __m128i d = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.fine + x)));
      const __m128i level = _mm_srli_epi32(d, kMeshFractionBits);
      const __m128i fraction = _mm_and_si128(d, _mm_set1_epi32(kMeshDepthOne - 1));
      const __m128i levels = level, nexts = _mm_min_epi32(_mm_add_epi32(level, one), levelMax);
      const bool shared = sameFour(levels);
      const __m256d u0 = positionsAt(row.h0, row.h1y, row.h2, levels, shared, xd);
      const __m256d u1 = positionsAt(row.h0, row.h1y, row.h2, nexts, shared, xd);
      const __m256d f = _mm256_mul_pd(_mm256_cvtepi32_pd(fraction), inverseOne);  // a power of two: the quotient
      const __m256d blended = _mm256_add_pd(u0, _mm256_mul_pd(f, _mm256_sub_pd(u1, u0)));
      const __m256d whole = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(fraction, _mm_setzero_si128())));
      u = _mm256_blendv_pd(blended, u0, whole);
    }
    _mm256_storeu_pd(row.u + x, u);
    const __m256d c = _mm256_min_pd(_mm256_max_pd(u, lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.floors + x), _mm256_cvttpd_epi32(_mm256_floor_pd(c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.ceils + x), _mm256_cvttpd_epi32(_mm256_ceil_pd(c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.rounds + x), _mm256_cvttpd_epi32(_mm256_add_pd(c, half)));
  }
  for (; x < width; ++x) {
    row.u[x] = MeshLanding(row, x);
    MeshColumns(row.u, x, row.floors, row.ceils, row.rounds);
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

// Samples x ... x + 7 and their segments at once where they tile the row:
// every segment writes one column (kOne), the columns are c ... c + 7 and
// the samples' rounded columns r ... r + 7 with r = c or r = c - 1, inside
// the row. Each column then takes the nearer of its two writes, as
// MeshWrite twice would, in one read and write of eight columns (with r =
// c - 1 the first sample lands left of them and goes alone, and column c + 7
// takes its sample with sample x + 8, later). Returns false, writing
// nothing, where the eight do not tile so.
inline bool drawEight(const MeshRow& row, int x, const int32_t* plan, const int32_t* column, const int32_t* value) {
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column));
  const __m256i rounds = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.rounds + x));
  const int c = column[0], r = row.rounds[x];
  const __m256i ok = _mm256_and_si256(
      _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan)), _mm256_set1_epi32(kOne)),
      _mm256_and_si256(_mm256_cmpeq_epi32(columns, _mm256_add_epi32(_mm256_set1_epi32(c), steps)),
                       _mm256_cmpeq_epi32(rounds, _mm256_add_epi32(_mm256_set1_epi32(r), steps))));
  // r >= 1: every sample's u + 0.5 is at least 1 (MeshSampleWrite writes it).
  if (_mm256_movemask_epi8(ok) != -1 || c - r > 1 || c < r || r < 1 || c + 8 > row.width) return false;
  const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(value));
  __m256i samples;
  if (c == r) {
    samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.depths + x));
  } else {
    MeshWrite(row.depth, row.state, r, uint16_t(row.depths[x]));
    // Samples x + 1 ... x + 7 at c ... c + 6; none at c + 7 (depths are never negative).
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.depths + x + 1));
    samples = _mm256_blend_epi32(next, _mm256_setzero_si256(), 0x80);
  }
  const __m256i merged32 = _mm256_max_epi32(values, samples);  // 0 ... 65535 each
  const __m128i merged = _mm_packus_epi32(_mm256_castsi256_si128(merged32), _mm256_extracti128_si256(merged32, 1));
  uint16_t* depthAt = row.depth + c;
  uint8_t* stateAt = row.state + c;
  const __m128i depths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depthAt));
  const __m128i states = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stateAt));
  // Unsigned merged > depths: max differs from depths.
  const __m128i nearer = _mm_xor_si128(_mm_cmpeq_epi16(_mm_max_epu16(merged, depths), depths), _mm_set1_epi32(-1));
  const __m128i holes = _mm_cmpeq_epi16(_mm_cvtepu8_epi16(states), _mm_setzero_si128());
  const __m128i take = _mm_or_si128(nearer, holes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(depthAt), _mm_blendv_epi8(depths, merged, take));
  const __m128i take8 = _mm_packs_epi16(take, take);
  const __m128i nextStates = _mm_blendv_epi8(states, _mm_set1_epi8(char(kMeshCovered)), take8);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(stateAt), nextStates);
  return true;
}

// The writes of the reference in another order (which the nearer-wins rule
// makes no matter): four segments planned at once, the single columns
// written from the plan.
void drawRowAvx2(const MeshRow& rowIn) {
  // A copy of the row's pointers that the byte stores cannot alias (else
  // every store would reload them).
  const MeshRow row = rowIn;
  const int width = row.width;
  // The plans of up to kChunk segments first, then their writes: the
  // vector work does not wait for the writes, nor they for it.
  constexpr int kChunk = 64;
  alignas(16) int32_t plan[kChunk], column[kChunk], value[kChunk];
  int x = 0;
  // Segments x ... x + 3 need samples up to x + 4.
  while (x + 5 <= width) {
    const int groups = std::min(kChunk / 4, (width - 1 - x) / 4);
    for (int g = 0; g < groups; ++g) planFour(row, x + 4 * g, plan + 4 * g, column + 4 * g, value + 4 * g);
    const int planned = 4 * groups;
    for (int k = 0; k < planned;) {
      if (k + 8 <= planned && drawEight(row, x + k, plan + k, column + k, value + k)) {
        k += 8;
        continue;
      }
      // Four samples one by one, then another try at eight.
      for (const int end = std::min(planned, k + 4); k < end; ++k) {
        MeshSampleWrite(row, x + k);
        if (plan[k] == kOne) {
          MeshWrite(row.depth, row.state, column[k], uint16_t(value[k]));
        } else if (plan[k] == kMore) {
          MeshSegmentWrites(row, x + k);
        }
      }
    }
    x += planned;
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

// Whether the four columns are x0 ... x0 + 3 of lane 0 (a shift of the row).
inline bool neighbourColumns(__m128i x0) {
  const __m128i neighbours = _mm_add_epi32(_mm_shuffle_epi32(x0, 0), _mm_setr_epi32(0, 1, 2, 3));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(x0, neighbours)) == 0xFFFF;
}

// The luma taps x0 - 1 ... x0 + 2 of four lanes, one lane per 32 bits: from
// two loads where the columns are neighbours, else one load per lane.
inline __m128i lumaTaps(const uint8_t* luma, __m128i x0, const int32_t* columns) {
  int32_t tap[4];
  if (neighbourColumns(x0)) {
    // Columns x0 - 1 ... x0 + 2 and x0 + 2 ... x0 + 5 (both inside the row).
    std::memcpy(&tap[0], luma + columns[0] - 1, 4);
    std::memcpy(&tap[1], luma + columns[0] + 2, 4);
    const __m128i bytes = _mm_setr_epi32(tap[0], tap[1], 0, 0);
    return _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, 3, 1, 2, 3, 5, 2, 3, 5, 6, 4, 5, 6, 7));
  }
  for (int k = 0; k < 4; ++k) std::memcpy(&tap[k], luma + columns[k] - 1, 4);
  return _mm_setr_epi32(tap[0], tap[1], tap[2], tap[3]);
}

// The four 16-bit weights of each lane's phase: one broadcast where the four
// share the phase, else one load per lane.
inline __m256i laneWeights(const int16_t (*table)[4], __m128i phase, const int32_t* phases) {
  int64_t weight[4];
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(phase, _mm_shuffle_epi32(phase, 0))) == 0xFFFF) {
    std::memcpy(&weight[0], table[phases[0]], 8);
    return _mm256_set1_epi64x(weight[0]);
  }
  for (int k = 0; k < 4; ++k) std::memcpy(&weight[k], table[phases[k]], 8);
  return _mm256_setr_epi64x(weight[0], weight[1], weight[2], weight[3]);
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
    const bool shared = sameFour(level);
    const __m256d u0 = positionsAt(row.h0, row.h1y, row.h2, level, shared, xd);
    const __m256d u =
        _mm256_add_pd(u0, _mm256_mul_pd(fraction, _mm256_sub_pd(positionsAt(row.h0, row.h1y, row.h2, next, shared, xd), u0)));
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
    // Luma: the four taps x0 - 1 ... x0 + 2 of each lane, and the lane's
    // four weights (one 64-bit load).
    alignas(16) int32_t columns[4], lanesPhase[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(columns), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanesPhase), phase);
    const __m256i taps16 = _mm256_cvtepu8_epi16(lumaTaps(luma, x0, columns));
    const __m256i weights = laneWeights(row.weights, phase, lanesPhase);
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
    if (neighbourColumns(x0)) {
      // Columns x0 ... x0 + 3 of lane 0 hold both lanes' pairs: each pair
      // times its weights (128 - p, p) in one multiply-add, U and V together.
      uint32_t u4 = 0, v4 = 0;
      std::memcpy(&u4, row.source[1] + columns[0], 4);
      std::memcpy(&v4, row.source[2] + columns[0], 4);
      const __m128i pairs = _mm_cvtepu8_epi16(_mm_setr_epi32(int(u4), int(v4), 0, 0));
      const __m128i weight = _mm_or_si128(_mm_slli_epi32(phase, 16), _mm_sub_epi32(_mm_set1_epi32(kFetchPhases), phase));
      const __m128i chromaSums = _mm_madd_epi16(pairs, _mm_shuffle_epi32(weight, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i chroma = _mm_srli_epi32(_mm_add_epi32(chromaSums, _mm_set1_epi32(kFetchPhases / 2)), kFetchPhaseBits);
      const __m128i repeated = _mm_shuffle_epi8(chroma, _mm_setr_epi8(0, 0, 4, 4, 8, 8, 12, 12, -1, -1, -1, -1, -1, -1, -1, -1));
      const uint32_t outU = uint32_t(_mm_cvtsi128_si32(repeated)), outV = uint32_t(_mm_extract_epi32(repeated, 1));
      std::memcpy(row.out[1] + x, &outU, 4);
      std::memcpy(row.out[2] + x, &outV, 4);
      continue;
    }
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

// Four pixels at a time: their columns (MeshMarkColumn's operations), and
// where the four land on neighbouring columns inside the row their marks at
// once, else pixel by pixel.
void markRowAvx2(const MeshMarkRow& rowIn) {
  const MeshMarkRow row = rowIn;  // apart from the stores
  const int width = row.width;
  const __m256d lo = _mm256_set1_pd(-kMeshColumnLimit), hi = _mm256_set1_pd(kMeshColumnLimit);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m128i levelMax = _mm_set1_epi32(kMeshLevels - 1), covered = _mm_set1_epi32(kMeshCovered);
  const __m128i filled = _mm_set1_epi32(kMeshFilled), hidden = _mm_set1_epi32(kMeshHidden);
  const __m128i tolerance = _mm_set1_epi32(row.tolerance), steps = _mm_setr_epi32(0, 1, 2, 3);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    uint32_t four = 0;
    std::memcpy(&four, row.state + x, 4);
    const __m128i st = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(four)));
    const __m128i marked = _mm_or_si128(_mm_cmpeq_epi32(st, covered), _mm_cmpeq_epi32(st, filled));
    if (_mm_movemask_epi8(marked) == 0) continue;  // no covered or filled pixel: nothing changes
    const __m128i d = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.depth + x)));
    const __m128i level = _mm_min_epi32(_mm_srli_epi32(_mm_add_epi32(d, _mm_set1_epi32(kMeshDepthOne / 2)),
                                                       kMeshFractionBits), levelMax);
    const __m256d xd = _mm256_setr_pd(x, x + 1, x + 2, x + 3);
    const __m256d u = positionsAt(row.h0, row.h1y, row.h2, level, sameFour(level), xd);
    const __m128i column = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_min_pd(_mm256_max_pd(u, lo), hi), half));
    const int first = _mm_cvtsi128_si32(column);
    const bool neighbours =
        _mm_movemask_epi8(_mm_cmpeq_epi32(column, _mm_add_epi32(_mm_set1_epi32(first), steps))) == 0xFFFF;
    if (!neighbours || first < 0 || first > width - 4) {
      alignas(16) int32_t columns[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(columns), column);
      for (int k = 0; k < 4; ++k) MeshMark(row, x + k, columns[k]);
      continue;
    }
    uint32_t seenFour = 0;
    std::memcpy(&seenFour, row.seenState + first, 4);
    const __m128i seen = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(seenFour)));
    const __m128i nearer = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.seenDepth + first)));
    const __m128i isHidden =
        _mm_and_si128(_mm_cmpeq_epi32(seen, covered), _mm_cmpgt_epi32(_mm_sub_epi32(nearer, d), tolerance));
    // Covered: hidden -> kMeshHidden; filled: seen -> kMeshCovered; others as they are.
    const __m128i isCovered = _mm_cmpeq_epi32(st, covered);
    const __m128i markedCovered = _mm_blendv_epi8(covered, hidden, isHidden);
    const __m128i markedFilled = _mm_blendv_epi8(covered, st, isHidden);
    const __m128i next = _mm_blendv_epi8(st, _mm_blendv_epi8(markedFilled, markedCovered, isCovered), marked);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(next, next), next);
    const uint32_t out = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(row.state + x, &out, 4);
  }
  for (; x < width; ++x) MeshMark(row, x, MeshMarkColumn(row, x));
}

}  // namespace

void FillAvx2Mesh(KernelTable& t) {
  t.mesh = {QRJ_DSP_CLEAN(landRowAvx2), QRJ_DSP_CLEAN(drawRowAvx2), QRJ_DSP_CLEAN(fetchCubicRowAvx2),
            QRJ_DSP_CLEAN(markRowAvx2)};
}

}  // namespace view_synthesis::dsp
QRJ_DSP_AVX2_END
