#pragma once

// Small steps of the callers' per-pixel loops in the baseline vector set
// (SSE2, which every x86-64 CPU has): inline, because a call through a table
// for four or eight pixels would cost more than the work. No choice of a
// vector set is made here.
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace view_synthesis::dsp {

// Whether the eight bytes from p are all 0 (one word, no vector needed).
inline bool EightZeros(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word == 0;
}

// Whether rows[0 .. count) are all rows[0] and columns[k] = columns[0] + k
// (count 4 or 8).
template <int kCount>
inline bool OneRowConsecutive(const int* rows, const int* columns) {
  static_assert(kCount == 4 || kCount == 8, "four or eight samples");
  const __m128i row = _mm_set1_epi32(rows[0]);
  const __m128i column = _mm_set1_epi32(columns[0]);
  __m128i same = _mm_set1_epi32(-1);
  for (int k = 0; k < kCount; k += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + k));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + k));
    same = _mm_and_si128(same, _mm_and_si128(_mm_cmpeq_epi32(v, row),
                                             _mm_cmpeq_epi32(_mm_sub_epi32(u, _mm_setr_epi32(k, k + 1, k + 2, k + 3)),
                                                             column)));
  }
  return _mm_movemask_epi8(same) == 0xFFFF;
}

// For k < kCount (4 or 8): where d[k] >= warped[k], warped[k] = d[k] and
// coverage[k] = 255; elsewhere both stay.
template <int kCount>
inline void WriteNotSmaller(const uint8_t* d, uint8_t* warped, uint8_t* coverage) {
  static_assert(kCount == 4 || kCount == 8, "four or eight samples");
  auto load = [](const uint8_t* bytes) {
    if (kCount == 4) {
      int32_t word;
      std::memcpy(&word, bytes, 4);
      return _mm_cvtsi32_si128(word);
    }
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
  };
  auto store = [](uint8_t* bytes, __m128i value) {
    if (kCount == 4) {
      const int32_t word = _mm_cvtsi128_si32(value);
      std::memcpy(bytes, &word, 4);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), value);
    }
  };
  const __m128i samples = load(d);
  const __m128i larger = _mm_max_epu8(samples, load(warped));
  store(warped, larger);
  store(coverage, _mm_or_si128(_mm_cmpeq_epi8(larger, samples), load(coverage)));
}

}  // namespace view_synthesis::dsp
