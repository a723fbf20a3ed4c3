#include "viewsynth/enhanced/TextureFetch.h"

#include <cmath>
#include <cstring>

#include <immintrin.h>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/CameraPairWarper.h"
#include "viewsynth/enhanced/VectorRows.h"
#include "viewsynth/enhanced/DepthMeshWarp.h"

namespace view_synthesis::viewsynth::enhanced {

namespace {

constexpr int kWeightOne = 1 << kWeightBits;
constexpr int kRowsPerTask = 16;
constexpr uint8_t kOutsideColour = 128;

// Phases 0 ... kPhases: the last one (a fraction rounded up to a whole
// pixel) gives the next tap alone, as phase 0 of the next column does.
struct CubicTable {
  std::array<std::array<int32_t, 4>, kPhases + 1> weights;
  CubicTable() : weights() {
    for (int p = 0; p <= kPhases; ++p) {
      const double t = double(p) / kPhases;
      const double t2 = t * t, t3 = t2 * t;
      // Catmull-Rom: the cubic convolution kernel with a = -1/2.
      const double w[4] = {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2,
                           (t3 - t2) / 2};
      std::array<int32_t, 4>& q = weights[size_t(p)];
      for (int k = 0; k < 4; ++k) q[size_t(k)] = int32_t(std::lround(w[k] * kWeightOne));
      q[1] = kWeightOne - q[0] - q[2] - q[3];
    }
  }
};

const CubicTable& cubicTable() {
  static const CubicTable table;
  return table;
}

inline int clampColumn(int x, int width) { return x < 0 ? 0 : x >= width ? width - 1 : x; }
inline uint8_t clampSample(int value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

// The rows one fetch reads and writes.
struct RowPointers {
  const uint8_t* source[3];  // Y, U, V of the source row
  uint8_t* out[3];           // Y, U, V of the target row
  uint8_t* valid;
};

// Samples the source rows at column position u (-1 < u < W) into pixel x.
// The output keeps chroma at half resolution: chroma is sampled on even rows
// only (`chroma`), at even columns; an odd column whose left neighbour was
// just fetched takes the neighbour's (`leftFetched`).
inline void sampleAt(const RowPointers& rows, const CubicTable& table, int width, bool cubic, bool chroma, int x,
                     double u, bool leftFetched) {
  // u > -1: the floor is the truncation, or -1 below 0.
  const int x0 = u >= 0.0 ? int(u) : -1;
  const int phase = int((u - x0) * kPhases + 0.5);
  rows.valid[x] = 1;
  const bool inside = x0 >= 1 && x0 + 2 < width;
  const int c0 = inside ? x0 : clampColumn(x0, width), c1 = inside ? x0 + 1 : clampColumn(x0 + 1, width);
  const int left = kPhases - phase;
  const auto linear = [&](const uint8_t* s) {
    return uint8_t((s[c0] * left + s[c1] * phase + kPhases / 2) >> kPhaseBits);
  };
  if (!chroma) {
  } else if ((x & 1) && leftFetched) {
    rows.out[1][x] = rows.out[1][x - 1];
    rows.out[2][x] = rows.out[2][x - 1];
  } else {
    rows.out[1][x] = linear(rows.source[1]);
    rows.out[2][x] = linear(rows.source[2]);
  }
  const uint8_t* s = rows.source[0];
  if (!cubic) {
    rows.out[0][x] = linear(s);
    return;
  }
  const std::array<int32_t, 4>& w = table.weights[size_t(phase)];
  const int cm = inside ? x0 - 1 : clampColumn(x0 - 1, width), c2 = inside ? x0 + 2 : clampColumn(x0 + 2, width);
  const int sum = w[0] * s[cm] + w[1] * s[c0] + w[2] * s[c1] + w[3] * s[c2];
  rows.out[0][x] = clampSample((sum + kWeightOne / 2) >> kWeightBits);
}

inline void markOutside(const RowPointers& rows, int x) {
  rows.valid[x] = 0;
  rows.out[0][x] = kOutsideColour;
}

RowPointers pointersOf(const FetchJob& job, int y, int sourceRow) {
  RowPointers rows{};
  for (int p = 0; p < 3; ++p) {
    rows.source[p] = sourceRow >= 0 ? job.planes[size_t(p)][sourceRow] : nullptr;
    rows.out[p] = job.out[size_t(p)][y];
  }
  rows.valid = job.valid[y];
  return rows;
}

void fetchRowPlain(const FetchJob& job, const CubicTable& table, int y) {
  const uint8_t* select = job.select ? job.select[y] : nullptr;
  const double widthD = job.width;
  bool fetched = false;  // pixel x - 1, from source row lastRow
  int lastRow = -1;
  for (int x = 0; x < job.width; ++x) {
    if (select && !select[x]) {
      fetched = false;
      continue;
    }
    double u = 0.0, v = 0.0;
    MapAtDepth(job.backward, job.depth[y][x], x, y, u, v);
    int row = -1;
    if (!(u > -1.0 && u < widthD) || !CameraPairWarper::RoundPosition(v, row) || row < 0 || row >= job.height) {
      markOutside(pointersOf(job, y, -1), x);
      fetched = false;
      continue;
    }
    // Chroma is taken from the left neighbour only when it was read from the same source row.
    sampleAt(pointersOf(job, y, row), table, job.width, job.cubic, (y & 1) == 0, x, u, fetched && lastRow == row);
    fetched = true;
    lastRow = row;
  }
}

// fetchRowPlain where KeepsRows holds: source row y, u = (h0 x + h1 y) + h2
// (the denominator is exactly 1) with h1 y from a table of the row.
void fetchRowAffine(const FetchJob& job, const CubicTable& table, int y, std::array<double, kLevelCount>& perRow) {
  const double yd = y;
  const double* const* backward = job.backward;
  for (int level = 0; level < kLevelCount; ++level) perRow[size_t(level)] = backward[level][1] * yd;
  const uint8_t* select = job.select ? job.select[y] : nullptr;
  const uint16_t* depth = job.depth[y];
  const int width = job.width;
  const bool cubic = job.cubic;
  const bool chroma = (y & 1) == 0;
  const double widthD = width;
  const RowPointers rows = pointersOf(job, y, y);
  const double* table1 = perRow.data();
  // Without branches: a blend with fraction 0 changes nothing (u1 is finite).
  const auto mapped = [backward, table1](int level, double xd) {
    const double* h = backward[level];
    return (h[0] * xd + table1[level]) + h[2];
  };
  bool fetched = false;  // pixel x - 1
  for (int x = 0; x < width; ++x) {
    if (select && !select[x]) {
      fetched = false;
      continue;
    }
    const double xd = x;
    const int level = depth[x] >> kDepthFractionBits;
    const int fraction = depth[x] & (kDepthOne - 1);
    const double u0 = mapped(level, xd);
    const double u = u0 + (double(fraction) / kDepthOne) * (mapped(level < 255 ? level + 1 : 255, xd) - u0);
    if (!(u > -1.0 && u < widthD)) {
      markOutside(rows, x);
      fetched = false;
      continue;
    }
    sampleAt(rows, table, width, cubic, chroma, x, u, fetched);
    fetched = true;
  }
}

// The levels' backward homography terms h0 and h2 and the cubic weights as
// four 16-bit lanes per phase, for the AVX2 rows.
struct Avx2Tables {
  std::array<double, kLevelCount> h0, h2;
  std::array<uint64_t, kPhases + 1> weights;
};

void buildAvx2Tables(const FetchJob& job, const CubicTable& table, Avx2Tables& t) {
  for (int level = 0; level < kLevelCount; ++level) {
    t.h0[size_t(level)] = job.backward[level][0];
    t.h2[size_t(level)] = job.backward[level][2];
  }
  for (int p = 0; p <= kPhases; ++p) {
    uint64_t packed = 0;
    for (int k = 0; k < 4; ++k) packed |= uint64_t(uint16_t(int16_t(table.weights[size_t(p)][size_t(k)]))) << (16 * k);
    t.weights[size_t(p)] = packed;
  }
}

// fetchRowAffine four pixels at a time where all four are selected, map
// inside the source and read whole taps (1 <= x0 <= W - 3); other groups of
// four go pixel by pixel as there. Every lane runs the scalar operations:
// the positions with the same IEEE operations, the filters in exact integer
// arithmetic.
__attribute__((target("avx2"))) void fetchRowAffineAvx2(const FetchJob& job, const CubicTable& table,
                                                        const Avx2Tables& tables, int y,
                                                        std::array<double, kLevelCount>& perRow) {
  const double yd = y;
  const double* const* backward = job.backward;
  for (int level = 0; level < kLevelCount; ++level) perRow[size_t(level)] = backward[level][1] * yd;
  const uint8_t* select = job.select ? job.select[y] : nullptr;
  const uint16_t* depth = job.depth[y];
  const int width = job.width;
  const bool cubic = job.cubic;
  const bool chroma = (y & 1) == 0;
  const double widthD = width;
  const RowPointers rows = pointersOf(job, y, y);
  const double* table1 = perRow.data();
  const auto mapped = [backward, table1](int level, double xd) {
    const double* h = backward[level];
    return (h[0] * xd + table1[level]) + h[2];
  };
  // One pixel as fetchRowAffine does it; returns whether it was fetched.
  const auto single = [&](int x, bool fetched) {
    if (select && !select[x]) return false;
    const double xd = x;
    const int level = depth[x] >> kDepthFractionBits;
    const int fraction = depth[x] & (kDepthOne - 1);
    const double u0 = mapped(level, xd);
    const double u = u0 + (double(fraction) / kDepthOne) * (mapped(level < 255 ? level + 1 : 255, xd) - u0);
    if (!(u > -1.0 && u < widthD)) {
      markOutside(rows, x);
      return false;
    }
    sampleAt(rows, table, width, cubic, chroma, x, u, fetched);
    return true;
  };
  const __m256d minusOne = _mm256_set1_pd(-1.0), widthV = _mm256_set1_pd(widthD);
  const __m256d phases = _mm256_set1_pd(double(kPhases)), half = _mm256_set1_pd(0.5);
  const __m256d inverseOne = _mm256_set1_pd(1.0 / kDepthOne);  // a power of two: the product is the quotient
  const __m128i levelMax = _mm_set1_epi32(255), one = _mm_set1_epi32(1);
  const uint8_t* luma = rows.source[0];
  bool fetched = false;
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    uint32_t selected = 0x01010101u;
    if (select) std::memcpy(&selected, select + x, 4);
    // All four selected: no zero byte.
    const bool allSelected = ((selected - 0x01010101u) & ~selected & 0x80808080u) == 0;
    if (!allSelected || !cubic) {
      for (int k = 0; k < 4; ++k) fetched = single(x + k, fetched);
      continue;
    }
    const __m128i d = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + x)));
    const __m128i level = _mm_srli_epi32(d, kDepthFractionBits);
    const __m128i next = _mm_min_epi32(_mm_add_epi32(level, one), levelMax);
    const __m256d fraction = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(d, _mm_set1_epi32(kDepthOne - 1))),
                                           inverseOne);
    const __m256d xd = _mm256_setr_pd(x, x + 1, x + 2, x + 3);
    const auto mapLanes = [&](__m128i l) __attribute__((target("avx2"))) {
      const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
      const __m256d h0 = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), tables.h0.data(), l, all, 8);
      const __m256d h1y = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table1, l, all, 8);
      const __m256d h2 = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), tables.h2.data(), l, all, 8);
      return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h0, xd), h1y), h2);
    };
    const __m256d u0 = mapLanes(level);
    const __m256d u = _mm256_add_pd(u0, _mm256_mul_pd(fraction, _mm256_sub_pd(mapLanes(next), u0)));
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(u, minusOne, _CMP_GT_OQ), _mm256_cmp_pd(u, widthV, _CMP_LT_OQ));
    // The floor of u > -1 is the scalar code's x0 (the truncation, or -1 below 0).
    const __m256d floorU = _mm256_floor_pd(u);
    const __m128i x0 = _mm256_cvttpd_epi32(floorU);
    const __m128i phase = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(u, floorU), phases), half));
    const bool allInside = _mm256_movemask_pd(inside) == 15;
    const bool wholeTaps = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(x0, _mm_setzero_si128()),
                                                           _mm_cmplt_epi32(x0, _mm_set1_epi32(width - 2)))) == 0xFFFF;
    if (!allInside || !wholeTaps) {
      for (int k = 0; k < 4; ++k) fetched = single(x + k, fetched);
      continue;
    }
    // Luma: the four taps x0 - 1 ... x0 + 2 of each lane in one 32-bit load.
    const __m128i taps = _mm_i32gather_epi32(reinterpret_cast<const int*>(luma - 1), x0, 1);
    const __m256i taps16 = _mm256_cvtepu8_epi16(taps);
    const __m256i weights = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(tables.weights.data()), phase, 8);
    const __m256i products = _mm256_madd_epi16(taps16, weights);  // pairs of taps summed, two per lane
    const __m256i sums = _mm256_hadd_epi32(products, products);   // lane sums in elements 0, 1, 4, 5
    const __m128i sum4 = _mm_unpacklo_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    const __m128i value = _mm_srai_epi32(_mm_add_epi32(sum4, _mm_set1_epi32(kWeightOne / 2)), kWeightBits);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, value), _mm_setzero_si128());
    const uint32_t four = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(rows.out[0] + x, &four, 4);
    std::memset(rows.valid + x, 1, 4);
    fetched = true;
    if (!chroma) continue;
    // Chroma at lanes 0 and 2 (even columns), repeated at 1 and 3.
    alignas(16) int32_t columns[4], lanesPhase[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(columns), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanesPhase), phase);
    for (int k = 0; k < 4; k += 2) {
      const int c0 = columns[k], p = lanesPhase[k], left = kPhases - p;
      for (int plane = 1; plane < 3; ++plane) {
        const uint8_t* s = rows.source[plane];
        const uint8_t v = uint8_t((s[c0] * left + s[c0 + 1] * p + kPhases / 2) >> kPhaseBits);
        rows.out[plane][x + k] = rows.out[plane][x + k + 1] = v;
      }
    }
  }
  for (; x < width; ++x) fetched = single(x, fetched);
}

}  // namespace

const std::array<int32_t, 4>& CubicWeights(int phase) { return cubicTable().weights[size_t(phase)]; }

void FetchTexturePlain(const FetchJob& job) {
  const CubicTable& table = cubicTable();
  for (int y = 0; y < job.height; ++y) fetchRowPlain(job, table, y);
}

void FetchTexture(const FetchJob& job) {
  const CubicTable& table = cubicTable();
  const bool affine = KeepsRows(job.backward, job.width, job.height);
  const bool avx2 = affine && UseAvx2Rows();
  Avx2Tables tables;
  if (avx2) buildAvx2Tables(job, table, tables);
  tbb::parallel_for(tbb::blocked_range<int>(0, job.height, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    std::array<double, kLevelCount> perRow;
    for (int y = rows.begin(); y < rows.end(); ++y) {
      if (avx2) {
        fetchRowAffineAvx2(job, table, tables, y, perRow);
      } else if (affine) {
        fetchRowAffine(job, table, y, perRow);
      } else {
        fetchRowPlain(job, table, y);
      }
    }
  });
}

}  // namespace view_synthesis::viewsynth::enhanced
