// The AVX-512 rows of the landings, the texture fetch and the visibility test
// (MeshRows.h), eight pixels per vector of doubles, lane k pixel x + k, with
// the reference's products and sums lane by lane: the terms of a level the
// eight share as broadcast constants, mixed levels as AVX2 quads. The fetch
// takes eight at once where they map to neighbouring columns (the taps of
// all eight from one load), other groups as the AVX2 quads (MeshAvx2.inl);
// the visibility test marks eight at once where those it marks land on
// neighbouring columns, else pixel by pixel.
#include <cstdint>
#include <cstring>

#include <type_traits>

#include "Fill.h"
#include "Vectors.h"
#include "common/dsp/MeshRows.h"

QRJ_DSP_AVX512_BEGIN
#include "VectorsAvx2.h"
#include "CleanExit.h"

namespace view_synthesis::dsp {

namespace {

#include "MeshAvx2.inl"

// The `count` bytes of a row from column `from` (inside the row) in the low
// lanes of a vector: one plain 16-byte load where the row holds 16 from
// there, else a masked one (which reads nothing past the row; it takes
// longer on some CPUs).
inline __m128i rowBytes(const uint8_t* samples, int from, int count, int width) {
  if (from + 16 <= width) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + from));
  return _mm_maskz_loadu_epi8(__mmask16((1u << count) - 1), samples + from);
}

// (h0 x + h1y) + h2 of one level at the eight columns.
inline __m512d positionsOfLevel(const CubicFetchRow& row, int level, __m512d xd) {
  const __m512d a = _mm512_set1_pd(row.h0[level]), b = _mm512_set1_pd(row.h1y[level]), c = _mm512_set1_pd(row.h2[level]);
  return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(a, xd), b), c);
}

// Pixels x ... x + 7 (x even, x + 8 <= W), those of `selected`, with the cubic
// filter (the levels' terms broadcast where the eight share a level, else
// each half as an AVX2 quad): at once where the selected lanes map inside the
// source with whole taps (1 <= x0 <= W - 3): the taps of all eight from one
// load where their columns are neighbours, else one gathered 32-bit load a
// lane. Returns false, writing nothing, otherwise.
inline bool fetchEight(const CubicFetchRow& row, int x, __mmask8 selected) {
  const int width = row.width;
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i d = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.depth + x)));
  const __m256i level = _mm256_srli_epi32(d, kMeshFractionBits);
  const int l0 = _mm256_cvtsi256_si32(level);
  const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), steps);
  const __m512d xd = _mm512_cvtepi32_pd(xs);
  __m512d u0, u1;
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(level, _mm256_set1_epi32(l0))) == -1) {
    u0 = positionsOfLevel(row, l0, xd);
    u1 = positionsOfLevel(row, l0 < kMeshLevels - 1 ? l0 + 1 : kMeshLevels - 1, xd);
  } else {
    // Mixed levels: each half as an AVX2 quad (the same operations lane by lane).
    const __m256i next = _mm256_min_epi32(_mm256_add_epi32(level, _mm256_set1_epi32(1)), _mm256_set1_epi32(kMeshLevels - 1));
    const __m128i levelLo = _mm256_castsi256_si128(level), levelHi = _mm256_extracti128_si256(level, 1);
    const __m128i nextLo = _mm256_castsi256_si128(next), nextHi = _mm256_extracti128_si256(next, 1);
    const bool sharedLo = sameFour(levelLo), sharedHi = sameFour(levelHi);
    const __m256d xLo = _mm512_castpd512_pd256(xd), xHi = _mm512_extractf64x4_pd(xd, 1);
    u0 = _mm512_insertf64x4(_mm512_castpd256_pd512(positionsAt(row.h0, row.h1y, row.h2, levelLo, sharedLo, xLo)),
                            positionsAt(row.h0, row.h1y, row.h2, levelHi, sharedHi, xHi), 1);
    u1 = _mm512_insertf64x4(_mm512_castpd256_pd512(positionsAt(row.h0, row.h1y, row.h2, nextLo, sharedLo, xLo)),
                            positionsAt(row.h0, row.h1y, row.h2, nextHi, sharedHi, xHi), 1);
  }
  // A power of two: the product is the quotient.
  const __m512d fraction = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_and_si256(d, _mm256_set1_epi32(kMeshDepthOne - 1))),
                                         _mm512_set1_pd(1.0 / kMeshDepthOne));
  const __m512d u = _mm512_add_pd(u0, _mm512_mul_pd(fraction, _mm512_sub_pd(u1, u0)));
  const __mmask8 inside = _mm512_cmp_pd_mask(u, _mm512_set1_pd(-1.0), _CMP_GT_OQ) &
                          _mm512_cmp_pd_mask(u, _mm512_set1_pd(double(width)), _CMP_LT_OQ);
  if ((inside & selected) != selected) return false;
  // The floor of u > -1 is the reference's x0 (the truncation, or -1 below 0).
  const __m512d floorU = _mm512_roundscale_pd(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256i x0 = _mm512_cvttpd_epi32(floorU);
  const __mmask8 wholeTaps = _mm256_cmpgt_epi32_mask(x0, _mm256_setzero_si256()) &
                             _mm256_cmplt_epi32_mask(x0, _mm256_set1_epi32(width - 2));
  if ((wholeTaps & selected) != selected) return false;
  // x0 - k of every lane: whether the selected lanes share one column c.
  const __m256i starts = _mm256_sub_epi32(x0, steps);
  const int first = __builtin_ctz(unsigned(selected));
  const int c = _mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(starts, _mm256_set1_epi32(first)));
  const bool neighbours =
      (_mm256_cmpeq_epi32_mask(starts, _mm256_set1_epi32(c)) & selected) == selected && c >= 1 && c + 7 < width - 2;
  // Lanes not selected take the phase of the first selected one (theirs may be anything).
  const __m256i ownPhase = _mm512_cvttpd_epi32(_mm512_add_pd(
      _mm512_mul_pd(_mm512_sub_pd(u, floorU), _mm512_set1_pd(double(kFetchPhases))), _mm512_set1_pd(0.5)));
  const __m256i phase = _mm256_mask_blend_epi32(
      selected, _mm256_permutevar8x32_epi32(ownPhase, _mm256_set1_epi32(first)), ownPhase);
  // Columns x0 - 1 of the lanes (inside the row: 1 <= x0 <= W - 3).
  const __m256i tapStarts = _mm256_sub_epi32(x0, _mm256_set1_epi32(1));
  __m256i taps;
  if (neighbours) {
    // Columns c - 1 ... c + 9 hold every lane's taps (lane k: bytes k ... k + 3).
    const __m128i bytes = rowBytes(row.source[0], c - 1, 11, width);
    taps = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(bytes),
        _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10));
  } else {
    // One 32-bit load per selected lane.
    taps = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), selected, tapStarts, row.source[0], 1);
  }
  // The lanes' four weights (one 64-bit row of the table each).
  const int p0 = _mm256_cvtsi256_si32(phase);
  __m512i weights;
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(phase, _mm256_set1_epi32(p0))) == -1) {
    int64_t w = 0;
    std::memcpy(&w, row.weights[p0], 8);
    weights = _mm512_set1_epi64(w);
  } else {
    alignas(32) int32_t phases[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(phases), phase);
    int64_t w[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&w[k], row.weights[phases[k]], 8);
    weights = _mm512_setr_epi64(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
  }
  // Pairs of taps summed, then the pairs of each lane: its sum in the low half of its 64 bits.
  const __m512i products = _mm512_madd_epi16(_mm512_cvtepu8_epi16(taps), weights);
  const __m512i sums = _mm512_add_epi32(products, _mm512_srli_epi64(products, 32));
  const __m512i value = _mm512_srai_epi32(_mm512_add_epi32(sums, _mm512_set1_epi32(kFetchWeightOne / 2)), kFetchWeightBits);
  const __m512i clamped = _mm512_min_epi32(_mm512_max_epi32(value, _mm512_setzero_si512()), _mm512_set1_epi32(255));
  // Only the selected lanes are written (a plain store where all are: masked stores are slow on some CPUs).
  if (selected == 0xFF) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.out[0] + x), _mm512_cvtepi64_epi8(clamped));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.valid + x), _mm_set1_epi8(1));
  } else {
    _mm_mask_storeu_epi8(row.out[0] + x, selected, _mm512_cvtepi64_epi8(clamped));
    _mm_mask_storeu_epi8(row.valid + x, selected, _mm_set1_epi8(1));
  }
  if (!row.chroma) return true;
  if (neighbours && selected == 0xFF) {
    // Chroma of the even lanes, repeated at the odd ones: lane k's pair is
    // columns c + k, c + k + 1; U and V together, each pair times (128 - p, p).
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.source[1] + c));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.source[2] + c));
    const __m256i pairs = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(u8, v8));
    const __m256i weight =
        _mm256_or_si256(_mm256_slli_epi32(phase, 16), _mm256_sub_epi32(_mm256_set1_epi32(kFetchPhases), phase));
    const __m256i evenWeights = _mm256_broadcastsi128_si256(_mm256_cvtepi64_epi32(weight));
    const __m256i chromaSums = _mm256_madd_epi16(pairs, evenWeights);
    const __m256i chroma =
        _mm256_srli_epi32(_mm256_add_epi32(chromaSums, _mm256_set1_epi32(kFetchPhases / 2)), kFetchPhaseBits);
    const __m256i repeated = _mm256_shuffle_epi8(
        chroma, _mm256_setr_epi8(0, 0, 4, 4, 8, 8, 12, 12, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 4, 4, 8, 8, 12, 12, -1,
                                 -1, -1, -1, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.out[1] + x), _mm256_castsi256_si128(repeated));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.out[2] + x), _mm256_extracti128_si256(repeated, 1));
    return true;
  }
  // Every lane's own chroma (pair x0, x0 + 1), then an odd lane whose
  // left neighbour is selected takes the neighbour's.
  const __m256i weight =
      _mm256_or_si256(_mm256_slli_epi32(phase, 16), _mm256_sub_epi32(_mm256_set1_epi32(kFetchPhases), phase));
  // Lanes whose left neighbour is selected (odd lanes only).
  const __mmask8 copies = __mmask8((selected << 1) & 0xAA);
  for (int plane = 1; plane < 3; ++plane) {
    __m256i pairs;
    if (neighbours) {
      // Columns c ... c + 8 as the pairs of lanes 0 ... 7.
      const __m128i samples = rowBytes(row.source[plane], c, 9, width);
      pairs = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(samples, _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8)));
    } else {
      // Columns x0 - 1 ... x0 + 2 of each lane, x0 and x0 + 1 as its pair.
      const __m256i samples = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), selected, tapStarts, row.source[plane], 1);
      pairs = _mm256_shuffle_epi8(samples, _mm256_setr_epi8(1, -1, 2, -1, 5, -1, 6, -1, 9, -1, 10, -1, 13, -1, 14, -1, 1, -1, 2,
                                                            -1, 5, -1, 6, -1, 9, -1, 10, -1, 13, -1, 14, -1));
    }
    const __m256i pairSums = _mm256_madd_epi16(pairs, weight);
    const __m256i own = _mm256_srli_epi32(_mm256_add_epi32(pairSums, _mm256_set1_epi32(kFetchPhases / 2)), kFetchPhaseBits);
    // Lane k - 1's value in lane k.
    const __m256i left = _mm256_permutevar8x32_epi32(own, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    const __m256i chroma = _mm256_mask_blend_epi32(copies, own, left);
    _mm_mask_storeu_epi8(row.out[plane] + x, selected, _mm256_cvtepi32_epi8(chroma));
  }
  return true;
}

// Eight pixels at a time (fetchEight), else as two AVX2 quads; the rest
// pixel by pixel.
void fetchCubicRowAvx512(const CubicFetchRow& rowIn) {
  // A copy of the row's pointers that the byte stores cannot alias.
  const CubicFetchRow row = rowIn;
  bool fetched = false;
  int x = 0;
  for (; x + 8 <= row.width; x += 8) {
    uint64_t selected = 0x0101010101010101ull;
    if (row.select) std::memcpy(&selected, row.select + x, 8);
    if (selected == 0) {
      // None selected (most of a residual's row): nothing is written.
      fetched = false;
      continue;
    }
    // A mask of the selected lanes (bit k: pixel x + k).
    const __mmask8 lanes = _mm_cmpneq_epi8_mask(_mm_cvtsi64_si128(int64_t(selected)), _mm_setzero_si128());
    if (row.cubic && fetchEight(row, x, lanes)) {
      fetched = (lanes & 0x80) != 0;
      continue;
    }
    fetched = fetchFour(row, x, fetched);
    fetched = fetchFour(row, x + 4, fetched);
  }
  for (; x + 4 <= row.width; x += 4) fetched = fetchFour(row, x, fetched);
  for (; x < row.width; ++x) fetched = FetchPixel(row, x, fetched);
}

// (h0 x + h1y) + h2 of eight lanes at their levels: broadcast terms where
// the eight share the level, else each half as an AVX2 quad.
inline __m512d positionsOfEight(const double* h0, const double* h1y, const double* h2, __m256i level, __m512d xd) {
  const int l0 = _mm256_cvtsi256_si32(level);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(level, _mm256_set1_epi32(l0))) == -1)
    return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(h0[l0]), xd), _mm512_set1_pd(h1y[l0])),
                         _mm512_set1_pd(h2[l0]));
  const __m128i levelLo = _mm256_castsi256_si128(level), levelHi = _mm256_extracti128_si256(level, 1);
  return _mm512_insertf64x4(
      _mm512_castpd256_pd512(positionsAt(h0, h1y, h2, levelLo, sameFour(levelLo), _mm512_castpd512_pd256(xd))),
      positionsAt(h0, h1y, h2, levelHi, sameFour(levelHi), _mm512_extractf64x4_pd(xd, 1)), 1);
}

// Eight pixels at a time: their columns (MeshMarkColumn's operations), and
// where the covered and filled ones among them land on the neighbouring
// columns c + k inside the row their marks at once, else pixel by pixel.
void markRowAvx512(const MeshMarkRow& rowIn) {
  const MeshMarkRow row = rowIn;  // apart from the stores
  const int width = row.width;
  const __m512d lo = _mm512_set1_pd(-kMeshColumnLimit), hi = _mm512_set1_pd(kMeshColumnLimit);
  const __m512d half = _mm512_set1_pd(0.5);
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i covered = _mm_set1_epi8(char(kMeshCovered)), filled = _mm_set1_epi8(char(kMeshFilled));
  const __m256i tolerance = _mm256_set1_epi32(row.tolerance);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i st = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.state + x));
    const __mmask16 isCovered = _mm_cmpeq_epi8_mask(st, covered);
    const __mmask8 marked = __mmask8((isCovered | _mm_cmpeq_epi8_mask(st, filled)) & 0xFF);
    if (marked == 0) continue;  // no covered or filled pixel: nothing changes
    const __m256i d = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.depth + x)));
    const __m256i level = _mm256_min_epi32(
        _mm256_srli_epi32(_mm256_add_epi32(d, _mm256_set1_epi32(kMeshDepthOne / 2)), kMeshFractionBits),
        _mm256_set1_epi32(kMeshLevels - 1));
    const __m512d xd = _mm512_cvtepi32_pd(_mm256_add_epi32(_mm256_set1_epi32(x), steps));
    const __m512d u = positionsOfEight(row.h0, row.h1y, row.h2, level, xd);
    const __m256i column = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_min_pd(_mm512_max_pd(u, lo), hi), half));
    // column - k of every lane: one c for the marked lanes.
    const __m256i starts = _mm256_sub_epi32(column, steps);
    const int firstLane = __builtin_ctz(unsigned(marked));
    const int c = _mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(starts, _mm256_set1_epi32(firstLane)));
    if ((_mm256_cmpeq_epi32_mask(starts, _mm256_set1_epi32(c)) & marked) != marked || c < 0 || c > width - 8) {
      alignas(32) int32_t columns[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(columns), column);
      for (int k = 0; k < 8; ++k) MeshMark(row, x + k, columns[k]);
      continue;
    }
    const __m256i seen = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.seenState + c)));
    const __m256i nearer = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.seenDepth + c)));
    const __mmask8 isHidden = _mm256_cmpeq_epi32_mask(seen, _mm256_set1_epi32(kMeshCovered)) &
                              _mm256_cmpgt_epi32_mask(_mm256_sub_epi32(nearer, d), tolerance);
    // Covered: hidden -> kMeshHidden; filled: seen -> kMeshCovered; others as they are.
    const __mmask8 toHidden = __mmask8(isCovered & isHidden & marked);
    const __mmask8 toCovered = __mmask8(marked & ~isCovered & ~isHidden);
    const __m128i next = _mm_mask_blend_epi8(toCovered, _mm_mask_blend_epi8(toHidden, st, _mm_set1_epi8(char(kMeshHidden))),
                                             covered);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row.state + x), next);
  }
  for (; x < width; ++x) MeshMark(row, x, MeshMarkColumn(row, x));
}

// Eight landings at a time, each lane MeshLanding's operations (the blend
// kept only where there is a fraction), and their columns (max_pd takes
// -2^30 for NaN as MeshClamp does); the rest sample by sample.
void landRowAvx512(const MeshLandingRow& rowIn) {
  const MeshLandingRow row = rowIn;  // apart from the stores
  const int width = row.width;
  const __m512d lo = _mm512_set1_pd(-kMeshColumnLimit), hi = _mm512_set1_pd(kMeshColumnLimit);
  const __m512d half = _mm512_set1_pd(0.5), inverseOne = _mm512_set1_pd(1.0 / kMeshDepthOne);
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m512d xd = _mm512_cvtepi32_pd(_mm256_add_epi32(_mm256_set1_epi32(x), steps));
    __m512d u;
    if (!row.fine) {
      const __m256i levels = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.levels + x)));
      u = positionsOfEight(row.h0, row.h1y, row.h2, levels, xd);
    } else {
      const __m256i d = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.fine + x)));
      const __m256i level = _mm256_srli_epi32(d, kMeshFractionBits);
      const __m256i fraction = _mm256_and_si256(d, _mm256_set1_epi32(kMeshDepthOne - 1));
      const __m256i next = _mm256_min_epi32(_mm256_add_epi32(level, _mm256_set1_epi32(1)), _mm256_set1_epi32(kMeshLevels - 1));
      const __m512d u0 = positionsOfEight(row.h0, row.h1y, row.h2, level, xd);
      const __m512d u1 = positionsOfEight(row.h0, row.h1y, row.h2, next, xd);
      const __m512d f = _mm512_mul_pd(_mm512_cvtepi32_pd(fraction), inverseOne);  // a power of two: the quotient
      const __m512d blended = _mm512_add_pd(u0, _mm512_mul_pd(f, _mm512_sub_pd(u1, u0)));
      u = _mm512_mask_blend_pd(_mm256_cmpeq_epi32_mask(fraction, _mm256_setzero_si256()), blended, u0);
    }
    _mm512_storeu_pd(row.u + x, u);
    const __m512d c = _mm512_min_pd(_mm512_max_pd(u, lo), hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.floors + x),
                        _mm512_cvttpd_epi32(_mm512_roundscale_pd(c, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.ceils + x),
                        _mm512_cvttpd_epi32(_mm512_roundscale_pd(c, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.rounds + x), _mm512_cvttpd_epi32(_mm512_add_pd(c, half)));
  }
  for (; x < width; ++x) {
    row.u[x] = MeshLanding(row, x);
    MeshColumns(row.u, x, row.floors, row.ceils, row.rounds);
  }
}

// The segments x ... x + 7 planned at once (each lane MeshSegmentWrites'
// tests and, for one column, MeshSegmentDepth's operations), then written:
// where the eight tile the row (every segment one column, the columns c ...
// c + 7, the samples' rounded columns r ... r + 7 with r = c or r = c - 1,
// inside the row) each column takes the nearer of its two writes in one read
// and write of eight columns (with r = c - 1 the first sample lands left of
// them and goes alone, and column c + 7 takes its sample with x + 8's
// group); else sample by sample from the plan. The writes of the reference
// in another order, which the nearer-wins rule makes no matter.
void drawRowAvx512(const MeshRow& rowIn) {
  // A copy of the row's pointers that the byte stores cannot alias.
  const MeshRow row = rowIn;
  const int width = row.width;
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i maxStep = _mm256_set1_epi32(row.maxStep), lastColumn = _mm256_set1_epi32(width - 1);
  const __m512d maxSpan = _mm512_set1_pd(row.maxSpan);
  int x = 0;
  // Segments x ... x + 7 need samples up to x + 8.
  for (; x + 9 <= width; x += 8) {
    const __m256i da = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.depths + x));
    const __m256i db = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.depths + x + 1));
    const __mmask8 stepOk = _mm256_cmple_epi32_mask(_mm256_abs_epi32(_mm256_sub_epi32(db, da)), maxStep);
    const __m512d ua = _mm512_loadu_pd(row.u + x), ub = _mm512_loadu_pd(row.u + x + 1);
    const __mmask8 rising = _mm512_cmp_pd_mask(ua, ub, _CMP_LT_OQ);
    const __m512d lo = _mm512_mask_blend_pd(rising, ub, ua), hi = _mm512_mask_blend_pd(rising, ua, ub);
    const __mmask8 spanOk = _mm512_cmp_pd_mask(_mm512_sub_pd(hi, lo), maxSpan, _CMP_LE_OQ);
    const __mmask8 equal = _mm512_cmp_pd_mask(hi, lo, _CMP_EQ_OQ);
    const __m256i ceil0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.ceils + x));
    const __m256i ceil1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.ceils + x + 1));
    const __m256i floor0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.floors + x));
    const __m256i floor1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.floors + x + 1));
    const __m256i first = _mm256_max_epi32(_mm256_setzero_si256(), _mm256_mask_blend_epi32(rising, ceil1, ceil0));
    const __m256i last = _mm256_min_epi32(lastColumn, _mm256_mask_blend_epi32(rising, floor0, floor1));
    const __mmask8 drawn = stepOk & spanOk & _mm256_cmple_epi32_mask(first, last);
    const __mmask8 oneColumn = __mmask8(drawn & ~equal & _mm256_cmpeq_epi32_mask(first, last));
    const __mmask8 more = __mmask8(drawn & ~oneColumn);
    const __m512d inverse = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_sub_pd(ub, ua));
    const __m512d t = _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtepi32_pd(first), ua), inverse);
    // Lanes not of one column may hold anything (even NaN): their value is not used.
    const __m256i values = _mm512_cvttpd_epi32(
        _mm512_add_pd(_mm512_add_pd(_mm512_cvtepi32_pd(da), _mm512_mul_pd(t, _mm512_cvtepi32_pd(_mm256_sub_epi32(db, da)))),
                      _mm512_set1_pd(0.5)));
    const int c = _mm256_cvtsi256_si32(first), r = row.rounds[x];
    const __m256i rounds = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.rounds + x));
    // r >= 1: every sample's u + 0.5 is at least 1 (MeshSampleWrite writes it).
    if (oneColumn == 0xFF && _mm256_cmpeq_epi32_mask(first, _mm256_add_epi32(_mm256_set1_epi32(c), steps)) == 0xFF &&
        _mm256_cmpeq_epi32_mask(rounds, _mm256_add_epi32(_mm256_set1_epi32(r), steps)) == 0xFF && c - r <= 1 &&
        c >= r && r >= 1 && c + 8 <= width) {
      __m256i samples = da;
      if (c != r) {
        MeshWrite(row.depth, row.state, r, uint16_t(row.depths[x]));
        // Samples x + 1 ... x + 7 at c ... c + 6; none at c + 7 (depths are never negative).
        samples = _mm256_maskz_mov_epi32(0x7F, db);
      }
      const __m128i merged = _mm256_cvtusepi32_epi16(_mm256_max_epi32(values, samples));  // 0 ... 65535 each
      uint16_t* depthAt = row.depth + c;
      uint8_t* stateAt = row.state + c;
      const __m128i depths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depthAt));
      const __m128i states = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stateAt));
      const __mmask8 take =
          __mmask8(_mm_cmpgt_epu16_mask(merged, depths) | (_mm_cmpeq_epi8_mask(states, _mm_setzero_si128()) & 0xFF));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(depthAt), _mm_mask_mov_epi16(depths, take, merged));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(stateAt), _mm_mask_mov_epi8(states, take, _mm_set1_epi8(char(kMeshCovered))));
      continue;
    }
    alignas(32) int32_t column[8], value[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(column), first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(value), values);
    for (int k = 0; k < 8; ++k) {
      MeshSampleWrite(row, x + k);
      if ((oneColumn >> k) & 1) {
        MeshWrite(row.depth, row.state, column[k], uint16_t(value[k]));
      } else if ((more >> k) & 1) {
        MeshSegmentWrites(row, x + k);
      }
    }
  }
  for (; x < width; ++x) {
    MeshSampleWrite(row, x);
    if (x + 1 < width) MeshSegmentWrites(row, x);
  }
}

}  // namespace

void FillAvx512Mesh(KernelTable& t) {
  t.mesh.drawRow = QRJ_DSP_CLEAN(drawRowAvx512);
  t.mesh.landRow = QRJ_DSP_CLEAN(landRowAvx512);
  t.mesh.fetchCubicRow = QRJ_DSP_CLEAN(fetchCubicRowAvx512);
  t.mesh.markRow = QRJ_DSP_CLEAN(markRowAvx512);
}

}  // namespace view_synthesis::dsp
QRJ_DSP_AVX512_END
