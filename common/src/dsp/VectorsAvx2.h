/*
 * Wraps AVX2 intrinsics as stateless static functions, so a kernel templated on a vector type can
 * run on 32 bytes at a time. Loads and stores accept unaligned pointers. Equal yields bytes of
 * 0x00 or 0xFF, which feed Select or MoveMask. ZipLow and ZipHigh undo the split made by EvenBytes
 * and OddBytes.
 */
#pragma once

// The AVX2 vector type of bytes, the same operations as Sse2 (Vectors.h) on
// 32 bytes; include only between QRJ_DSP_AVX2_BEGIN and QRJ_DSP_AVX2_END.
#include "Vectors.h"

namespace view_synthesis::dsp {
namespace {

struct Avx2 {
  static constexpr int kLanes = 32;
  using Bytes = __m256i;
  using Mask = uint32_t;

  static Bytes Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint8_t* p, Bytes v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static Bytes Splat(int byte) { return _mm256_set1_epi8(char(byte)); }
  static Bytes Splat16(int word) { return _mm256_set1_epi16(int16_t(word)); }
  static Bytes Zero() { return _mm256_setzero_si256(); }
  static Bytes Min(Bytes a, Bytes b) { return _mm256_min_epu8(a, b); }
  static Bytes Max(Bytes a, Bytes b) { return _mm256_max_epu8(a, b); }
  static Bytes SubSat(Bytes a, Bytes b) { return _mm256_subs_epu8(a, b); }
  static Bytes Avg(Bytes a, Bytes b) { return _mm256_avg_epu8(a, b); }
  static Bytes Equal(Bytes a, Bytes b) { return _mm256_cmpeq_epi8(a, b); }
  static Bytes Or(Bytes a, Bytes b) { return _mm256_or_si256(a, b); }
  static Bytes And(Bytes a, Bytes b) { return _mm256_and_si256(a, b); }
  static Bytes Xor(Bytes a, Bytes b) { return _mm256_xor_si256(a, b); }
  static Bytes AndNot(Bytes a, Bytes b) { return _mm256_andnot_si256(a, b); }
  // The blend tests only the top bit of each mask byte, while Sse2 mixes bit by bit, so the two
  // agree only for mask bytes of 0x00 or 0xFF.
  static Bytes Select(Bytes mask, Bytes yes, Bytes no) { return _mm256_blendv_epi8(no, yes, mask); }
  static Mask MoveMask(Bytes v) { return Mask(_mm256_movemask_epi8(v)); }
  static constexpr Mask kAllLanes = 0xFFFFFFFFu;
  static bool AllZero(Bytes v) { return _mm256_testz_si256(v, v) != 0; }
  // The packs and unpacks work within 128-bit halves; the permutes restore
  // the order of the whole vector.
  static Bytes EvenBytes(Bytes a, Bytes b) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    // The pack saturates, so the high bytes are cleared first: 0x0180 would otherwise give 255,
    // not 0x80. 0xD8 takes quadwords 0, 2, 1, 3, putting a's two before b's.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low)), 0xD8);
  }
  static Bytes OddBytes(Bytes a, Bytes b) {
    // The logical shift leaves words of 0 to 255, so nothing saturates.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)), 0xD8);
  }
  static Bytes ZipLow(Bytes a, Bytes b) {
    return _mm256_permute2x128_si256(_mm256_unpacklo_epi8(a, b), _mm256_unpackhi_epi8(a, b), 0x20);
  }
  static Bytes ZipHigh(Bytes a, Bytes b) {
    // 0x31 joins both upper halves: pairs 16 to 23, then 24 to 31.
    return _mm256_permute2x128_si256(_mm256_unpacklo_epi8(a, b), _mm256_unpackhi_epi8(a, b), 0x31);
  }
  static Bytes EvenToOdd(Bytes v) { return _mm256_slli_epi16(v, 8); }
};

}  // namespace
}  // namespace view_synthesis::dsp
