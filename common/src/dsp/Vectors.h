#pragma once

// Thin vector types of bytes: each kernel written once over one of these
// (a template parameter V) serves every vector set. V::kLanes bytes per
// vector; masks hold one bit per byte, lowest byte in bit 0.
#include <cstdint>

#include <immintrin.h>

#include "Target.h"

namespace view_synthesis::dsp {
namespace {

// The lowest set lane of a mask that has one (32 or 64 lanes).
inline int LowestLane(uint32_t mask) { return __builtin_ctz(mask); }
inline int LowestLane(uint64_t mask) { return __builtin_ctzll(mask); }

struct Sse2 {
  static constexpr int kLanes = 16;
  using Bytes = __m128i;
  using Mask = uint32_t;

  static Bytes Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, Bytes v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static Bytes Splat(int byte) { return _mm_set1_epi8(char(byte)); }
  static Bytes Splat16(int word) { return _mm_set1_epi16(int16_t(word)); }
  static Bytes Zero() { return _mm_setzero_si128(); }
  static Bytes Min(Bytes a, Bytes b) { return _mm_min_epu8(a, b); }
  static Bytes Max(Bytes a, Bytes b) { return _mm_max_epu8(a, b); }
  // max(a - b, 0), unsigned.
  static Bytes SubSat(Bytes a, Bytes b) { return _mm_subs_epu8(a, b); }
  // (a + b + 1) >> 1.
  static Bytes Avg(Bytes a, Bytes b) { return _mm_avg_epu8(a, b); }
  static Bytes Equal(Bytes a, Bytes b) { return _mm_cmpeq_epi8(a, b); }
  static Bytes Or(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
  static Bytes And(Bytes a, Bytes b) { return _mm_and_si128(a, b); }
  static Bytes Xor(Bytes a, Bytes b) { return _mm_xor_si128(a, b); }
  // ~a & b.
  static Bytes AndNot(Bytes a, Bytes b) { return _mm_andnot_si128(a, b); }
  static Bytes Select(Bytes mask, Bytes yes, Bytes no) { return Or(And(mask, yes), AndNot(mask, no)); }
  static Mask MoveMask(Bytes v) { return Mask(_mm_movemask_epi8(v)); }
  static constexpr Mask kAllLanes = 0xFFFFu;
  static bool AllZero(Bytes v) { return MoveMask(Equal(v, Zero())) == kAllLanes; }
  // Bytes 0, 2, 4, ... (odd: 1, 3, 5, ...) of the 2 kLanes bytes of a, then b.
  static Bytes EvenBytes(Bytes a, Bytes b) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
  }
  static Bytes OddBytes(Bytes a, Bytes b) { return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)); }
  // a0 b0 a1 b1 ... of the first (second) half of a and b.
  static Bytes ZipLow(Bytes a, Bytes b) { return _mm_unpacklo_epi8(a, b); }
  static Bytes ZipHigh(Bytes a, Bytes b) { return _mm_unpackhi_epi8(a, b); }
  // Each even byte moved up into the odd byte above it, the even bytes 0.
  static Bytes EvenToOdd(Bytes v) { return _mm_slli_epi16(v, 8); }
};

}  // namespace
}  // namespace view_synthesis::dsp
