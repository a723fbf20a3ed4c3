#include "viewsynth/WindowFilters.h"

#include <algorithm>

#include <immintrin.h>

#include "common/Simd.h"

namespace view_synthesis::viewsynth {

namespace {

uint8_t maxScalar(const uint8_t* const rows[3], int x, int width) {
  const int left = x > 0 ? x - 1 : 0;
  const int right = x + 1 < width ? x + 1 : width - 1;
  uint8_t p[9];
  for (int r = 0; r < 3; ++r) {
    p[3 * r] = rows[r][left];
    p[3 * r + 1] = rows[r][x];
    p[3 * r + 2] = rows[r][right];
  }
  return *std::max_element(p, p + 9);
}

// Columns from x (at least 1) in blocks of 16, every load inside the row; returns the first column left.
int maxSse2(const uint8_t* const rows[3], uint8_t* target, int x, int width) {
  for (; x + 17 <= width; x += 16) {
    __m128i p[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) p[3 * r + c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + x - 1 + c));
    for (const int i : {0, 1, 2, 3, 5, 6, 7, 8}) p[4] = _mm_max_epu8(p[4], p[i]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), p[4]);
  }
  return x;
}

// The same in blocks of 32.
__attribute__((target("avx2"))) int maxAvx2(const uint8_t* const rows[3], uint8_t* target, int x, int width) {
  for (; x + 33 <= width; x += 32) {
    __m256i p[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        p[3 * r + c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + x - 1 + c));
    for (const int i : {0, 1, 2, 3, 5, 6, 7, 8}) p[4] = _mm256_max_epu8(p[4], p[i]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + x), p[4]);
  }
  return x;
}

}  // namespace

void Max3x3(const uint8_t* const* sourceRows, uint8_t* const* targetRows, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const bool avx2 = simd::UseAvx2();
  for (int y = 0; y < height; ++y) {
    const uint8_t* const rows[3] = {sourceRows[y > 0 ? y - 1 : 0], sourceRows[y],
                                    sourceRows[y + 1 < height ? y + 1 : height - 1]};
    uint8_t* target = targetRows[y];
    target[0] = maxScalar(rows, 0, width);
    int x = 1;
    if (avx2) x = maxAvx2(rows, target, x, width);
    // The SSE2 blocks also take what the AVX2 blocks leave.
    x = maxSse2(rows, target, x, width);
    // The columns short of a block are done by one more block overlapping the last.
    if (x < width - 1 && width >= 18) {
      maxSse2(rows, target, width - 17, width);
      x = width - 1;
    }
    for (; x < width; ++x) target[x] = maxScalar(rows, x, width);
  }
}

}  // namespace view_synthesis::viewsynth
