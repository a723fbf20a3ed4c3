#pragma once

#include <cstdint>

#include <immintrin.h>

#include "common/Simd.h"

// Scans along rows of 8-bit samples, sixteen samples at a time: where masks
// change, where a mask starts. The texture warp, the seam smoothing and the
// hole region search skip long unchanging stretches with them.
namespace view_synthesis::viewsynth {

// First column at or after x where rows a and b differ (or where a row
// differs from itself shifted by one column), or width.
inline int NextDifference(const uint8_t* a, const uint8_t* b, int x, int width) {
  for (; x + 16 <= width; x += 16) {
    const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
    const unsigned differ = ~unsigned(_mm_movemask_epi8(same)) & 0xFFFFu;
    if (differ != 0) return x + __builtin_ctz(differ);
  }
  for (; x < width; ++x)
    if (a[x] != b[x]) return x;
  return width;
}

// The same, thirty-two samples at a time (only where simd::UseAvx2()).
__attribute__((target("avx2"))) inline int NextDifferenceAvx2(const uint8_t* a, const uint8_t* b, int x, int width) {
  for (; x + 32 <= width; x += 32) {
    const __m256i same = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)));
    const unsigned differ = ~unsigned(_mm256_movemask_epi8(same));
    if (differ != 0) return x + __builtin_ctz(differ);
  }
  return NextDifference(a, b, x, width);
}

// First column at or after x whose sample is not 0, or width.
inline int NextNonZero(const uint8_t* row, int x, int width) {
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= width; x += 16) {
    const __m128i isZero = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), zero);
    const unsigned set = ~unsigned(_mm_movemask_epi8(isZero)) & 0xFFFFu;
    if (set != 0) return x + __builtin_ctz(set);
  }
  while (x < width && row[x] == 0) ++x;
  return x;
}

// First column at or after x whose sample is 0, or width.
inline int NextZero(const uint8_t* row, int x, int width) {
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= width; x += 16) {
    const __m128i isZero = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), zero);
    const unsigned found = unsigned(_mm_movemask_epi8(isZero));
    if (found != 0) return x + __builtin_ctz(found);
  }
  while (x < width && row[x] != 0) ++x;
  return x;
}

// Whether the first `width` samples of a row are all 0.
inline bool AllZero(const uint8_t* row, int width) { return NextNonZero(row, 0, width) >= width; }

}  // namespace view_synthesis::viewsynth
