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

#include "MeshAvx2.inl"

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

// Four pixels at a time (fetchFour), the rest pixel by pixel.
void fetchCubicRowAvx2(const CubicFetchRow& rowIn) {
  // A copy of the row's pointers that the byte stores cannot alias.
  const CubicFetchRow row = rowIn;
  bool fetched = false;
  int x = 0;
  for (; x + 4 <= row.width; x += 4) fetched = fetchFour(row, x, fetched);
  for (; x < row.width; ++x) fetched = FetchPixel(row, x, fetched);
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
