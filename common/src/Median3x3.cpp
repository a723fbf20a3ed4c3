/*
 * Filters 8-bit pictures with a 3x3 median, one output row at a time. A first pass sorts the three
 * vertically adjacent samples of every column, and a second pass takes the median of nine from
 * three neighbouring sorted columns, so each column is sorted once per row and used up to three
 * times. The passes communicate through one work buffer of three arrays. In both, AVX2 takes
 * blocks of 32 columns where enabled, SSE2 blocks of 16, and scalar code the remainder, each
 * continuing at the column where the previous one stopped.
 */
#include "common/Median3x3.h"

#include <algorithm>
#include <vector>

#include <immintrin.h>

#include "common/Simd.h"

namespace view_synthesis {

namespace {

// For 7, 2, 5: the smaller of the first two is 2, the larger is 7, min(7, 5) is 5, and max(2, 5)
// gives 5.
inline int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The sorted triples of one output row, each array with one replicated column on either side.
struct SortedTriples {
  uint8_t* low;
  uint8_t* middle;
  uint8_t* high;
};

void sortTriplesScalar(const uint8_t* above, const uint8_t* row, const uint8_t* below, int from, int to,
                       const SortedTriples& t) {
  for (int x = from; x < to; ++x) {
    const int a = above[x], b = row[x], c = below[x];
    // Column x is stored at x + 1, because slot 0 is kept for the replicated left border.
    t.low[x + 1] = uint8_t(std::min(std::min(a, b), c));
    t.middle[x + 1] = uint8_t(median3(a, b, c));
    t.high[x + 1] = uint8_t(std::max(std::max(a, b), c));
  }
}

void combineScalar(const SortedTriples& t, int from, int to, uint8_t* out) {
  for (int x = from; x < to; ++x) {
    // Slots x to x + 2 hold columns x - 1 to x + 1. The median of the largest low, the median
    // middle and the smallest high is the median of all nine. Sorted columns (1,5,9), (2,3,4),
    // (6,7,8) give 6, 5 and 4, hence 5.
    const int lows = std::max(std::max(t.low[x], t.low[x + 1]), t.low[x + 2]);
    const int middles = median3(t.middle[x], t.middle[x + 1], t.middle[x + 2]);
    const int highs = std::min(std::min(t.high[x], t.high[x + 1]), t.high[x + 2]);
    out[x] = uint8_t(median3(lows, middles, highs));
  }
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i median16(__m128i a, __m128i b, __m128i c) {
  return _mm_max_epu8(_mm_min_epu8(a, b), _mm_min_epu8(_mm_max_epu8(a, b), c));
}

// Returns the first column not done.
int sortTriplesSse2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int width, const SortedTriples& t) {
  int x = 0;
  // Only whole blocks are done, so no load passes the end of a source row; at width 40 this stops
  // at 32.
  for (; x + 16 <= width; x += 16) {
    const __m128i a = load16(above + x), b = load16(row + x), c = load16(below + x);
    store16(t.low + x + 1, _mm_min_epu8(_mm_min_epu8(a, b), c));
    store16(t.middle + x + 1, median16(a, b, c));
    store16(t.high + x + 1, _mm_max_epu8(_mm_max_epu8(a, b), c));
  }
  return x;
}

int combineSse2(const SortedTriples& t, int width, uint8_t* out) {
  int x = 0;
  // The load at x + 2 ends at slot x + 17, which is at most width + 1, the last slot of the array.
  for (; x + 16 <= width; x += 16) {
    const __m128i lows = _mm_max_epu8(_mm_max_epu8(load16(t.low + x), load16(t.low + x + 1)), load16(t.low + x + 2));
    const __m128i middles = median16(load16(t.middle + x), load16(t.middle + x + 1), load16(t.middle + x + 2));
    const __m128i highs =
        _mm_min_epu8(_mm_min_epu8(load16(t.high + x), load16(t.high + x + 1)), load16(t.high + x + 2));
    store16(out + x, median16(lows, middles, highs));
  }
  return x;
}

// The target attribute compiles AVX2 code without enabling it for the whole file, so these
// functions may run only after a check like the one in Median3x3.
__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
__attribute__((target("avx2"))) inline __m256i median32(__m256i a, __m256i b, __m256i c) {
  return _mm256_max_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(_mm256_max_epu8(a, b), c));
}

__attribute__((target("avx2"))) int sortTriplesAvx2(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                                    int width, const SortedTriples& t) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i a = load32(above + x), b = load32(row + x), c = load32(below + x);
    store32(t.low + x + 1, _mm256_min_epu8(_mm256_min_epu8(a, b), c));
    store32(t.middle + x + 1, median32(a, b, c));
    store32(t.high + x + 1, _mm256_max_epu8(_mm256_max_epu8(a, b), c));
  }
  return x;
}

__attribute__((target("avx2"))) int combineAvx2(const SortedTriples& t, int width, uint8_t* out) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i lows =
        _mm256_max_epu8(_mm256_max_epu8(load32(t.low + x), load32(t.low + x + 1)), load32(t.low + x + 2));
    const __m256i middles = median32(load32(t.middle + x), load32(t.middle + x + 1), load32(t.middle + x + 2));
    const __m256i highs =
        _mm256_min_epu8(_mm256_min_epu8(load32(t.high + x), load32(t.high + x + 1)), load32(t.high + x + 2));
    store32(out + x, median32(lows, middles, highs));
  }
  return x;
}

}  // namespace

// Target rows must not overlap the source rows: source row y is read again as the row above y + 1,
// after target row y has been written.
void Median3x3(const uint8_t* const* source, uint8_t* const* target, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const size_t span = size_t(width) + 2;
  std::vector<uint8_t> work(3 * span);
  const SortedTriples t{work.data(), work.data() + span, work.data() + 2 * span};
  const bool avx2 = simd::UseAvx2();
  for (int y = 0; y < height; ++y) {
    const uint8_t* above = source[y > 0 ? y - 1 : 0];
    const uint8_t* row = source[y];
    const uint8_t* below = source[y + 1 < height ? y + 1 : height - 1];
    int x = avx2 ? sortTriplesAvx2(above, row, below, width, t) : 0;
    // The SSE2 functions count from 0, so the pointers are advanced and the result is added to x.
    // With AVX2 and width 60, x goes from 32 to 48, and the scalar loop does 48 to 59.
    x += sortTriplesSse2(above + x, row + x, below + x, width - x,
                         {t.low + x, t.middle + x, t.high + x});
    sortTriplesScalar(above, row, below, x, width, t);
    // The replicated border columns.
    for (uint8_t* sorted : {t.low, t.middle, t.high}) {
      // This must run between the two passes: the sort fills slots 1 to width, and the combine
      // also reads slots 0 and width + 1.
      sorted[0] = sorted[1];
      sorted[width + 1] = sorted[width];
    }
    uint8_t* out = target[y];
    x = avx2 ? combineAvx2(t, width, out) : 0;
    x += combineSse2({t.low + x, t.middle + x, t.high + x}, width - x, out + x);
    combineScalar(t, x, width, out);
  }
}

}  // namespace view_synthesis
