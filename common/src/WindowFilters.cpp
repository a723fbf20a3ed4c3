#include "common/WindowFilters.h"

#include <algorithm>

#include <immintrin.h>

#include "common/Simd.h"

namespace view_synthesis {

namespace {

// The median of nine samples p[0..8] lands in p[4] by a network of 19
// exchanges (smaller to the first), with EXCHANGE(a, b) given by the caller.
#define QRJ_MEDIAN_OF_NINE(EXCHANGE)                                                        \
  EXCHANGE(1, 2) EXCHANGE(4, 5) EXCHANGE(7, 8) EXCHANGE(0, 1) EXCHANGE(3, 4) EXCHANGE(6, 7) \
  EXCHANGE(1, 2) EXCHANGE(4, 5) EXCHANGE(7, 8) EXCHANGE(0, 3) EXCHANGE(5, 8) EXCHANGE(4, 7) \
  EXCHANGE(3, 6) EXCHANGE(1, 4) EXCHANGE(2, 5) EXCHANGE(4, 7) EXCHANGE(4, 2) EXCHANGE(6, 4) \
  EXCHANGE(4, 2)

enum class Filter { Median, Max };

template <Filter F>
uint8_t filterScalar(const uint8_t* const rows[3], int x, int width) {
  const int left = x > 0 ? x - 1 : 0;
  const int right = x + 1 < width ? x + 1 : width - 1;
  uint8_t p[9];
  for (int r = 0; r < 3; ++r) {
    p[3 * r] = rows[r][left];
    p[3 * r + 1] = rows[r][x];
    p[3 * r + 2] = rows[r][right];
  }
  if (F == Filter::Max) return *std::max_element(p, p + 9);
#define QRJ_EXCHANGE(a, b)                      \
  {                                             \
    const uint8_t low = std::min(p[a], p[b]);   \
    p[b] = std::max(p[a], p[b]);                \
    p[a] = low;                                 \
  }
  QRJ_MEDIAN_OF_NINE(QRJ_EXCHANGE)
#undef QRJ_EXCHANGE
  return p[4];
}

// Columns from x (at least 1) in blocks of 16, every load inside the row; returns the first column left.
template <Filter F>
int filterSse2(const uint8_t* const rows[3], uint8_t* target, int x, int width) {
  for (; x + 17 <= width; x += 16) {
    __m128i p[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) p[3 * r + c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + x - 1 + c));
    if (F == Filter::Max) {
      for (const int i : {0, 1, 2, 3, 5, 6, 7, 8}) p[4] = _mm_max_epu8(p[4], p[i]);
    } else {
#define QRJ_EXCHANGE(a, b)                        \
  {                                               \
    const __m128i low = _mm_min_epu8(p[a], p[b]); \
    p[b] = _mm_max_epu8(p[a], p[b]);              \
    p[a] = low;                                   \
  }
      QRJ_MEDIAN_OF_NINE(QRJ_EXCHANGE)
#undef QRJ_EXCHANGE
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), p[4]);
  }
  return x;
}

// The same in blocks of 32.
template <Filter F>
__attribute__((target("avx2"))) int filterAvx2(const uint8_t* const rows[3], uint8_t* target, int x, int width) {
  for (; x + 33 <= width; x += 32) {
    __m256i p[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        p[3 * r + c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + x - 1 + c));
    if (F == Filter::Max) {
      for (const int i : {0, 1, 2, 3, 5, 6, 7, 8}) p[4] = _mm256_max_epu8(p[4], p[i]);
    } else {
#define QRJ_EXCHANGE(a, b)                           \
  {                                                  \
    const __m256i low = _mm256_min_epu8(p[a], p[b]); \
    p[b] = _mm256_max_epu8(p[a], p[b]);              \
    p[a] = low;                                      \
  }
      QRJ_MEDIAN_OF_NINE(QRJ_EXCHANGE)
#undef QRJ_EXCHANGE
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + x), p[4]);
  }
  return x;
}

#undef QRJ_MEDIAN_OF_NINE

template <Filter F>
void filterPlane(const uint8_t* const* sourceRows, uint8_t* const* targetRows, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const bool avx2 = simd::UseAvx2();
  for (int y = 0; y < height; ++y) {
    const uint8_t* const rows[3] = {sourceRows[y > 0 ? y - 1 : 0], sourceRows[y],
                                    sourceRows[y + 1 < height ? y + 1 : height - 1]};
    uint8_t* target = targetRows[y];
    target[0] = filterScalar<F>(rows, 0, width);
    int x = 1;
    if (avx2) x = filterAvx2<F>(rows, target, x, width);
    // The SSE2 blocks also take what the AVX2 blocks leave.
    x = filterSse2<F>(rows, target, x, width);
    // The columns short of a block are done by one more block overlapping the
    // last: it writes the same values again where they overlap.
    if (x < width - 1 && width >= 18) {
      filterSse2<F>(rows, target, width - 17, width);
      x = width - 1;
    }
    for (; x < width; ++x) target[x] = filterScalar<F>(rows, x, width);
  }
}

}  // namespace

void Median3x3(const uint8_t* const* sourceRows, uint8_t* const* targetRows, int width, int height) {
  filterPlane<Filter::Median>(sourceRows, targetRows, width, height);
}

void Max3x3(const uint8_t* const* sourceRows, uint8_t* const* targetRows, int width, int height) {
  filterPlane<Filter::Max>(sourceRows, targetRows, width, height);
}

}  // namespace view_synthesis
