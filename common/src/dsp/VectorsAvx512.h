#pragma once

// The AVX-512 vector type of bytes (byte and word instructions), the same
// operations as Sse2 (Vectors.h) on 64 bytes with 64-bit masks; include only
// between QRJ_DSP_AVX512_BEGIN and QRJ_DSP_AVX512_END.
#include "Vectors.h"

namespace view_synthesis::dsp {
namespace {

struct Avx512 {
  static constexpr int kLanes = 64;
  using Bytes = __m512i;
  using Mask = uint64_t;

  static Bytes Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static void Store(uint8_t* p, Bytes v) { _mm512_storeu_si512(p, v); }
  static Bytes Splat(int byte) { return _mm512_set1_epi8(char(byte)); }
  static Bytes Splat16(int word) { return _mm512_set1_epi16(int16_t(word)); }
  static Bytes Zero() { return _mm512_setzero_si512(); }
  static Bytes Min(Bytes a, Bytes b) { return _mm512_min_epu8(a, b); }
  static Bytes Max(Bytes a, Bytes b) { return _mm512_max_epu8(a, b); }
  static Bytes SubSat(Bytes a, Bytes b) { return _mm512_subs_epu8(a, b); }
  static Bytes Avg(Bytes a, Bytes b) { return _mm512_avg_epu8(a, b); }
  static Bytes Equal(Bytes a, Bytes b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
  static Bytes Or(Bytes a, Bytes b) { return _mm512_or_si512(a, b); }
  static Bytes And(Bytes a, Bytes b) { return _mm512_and_si512(a, b); }
  static Bytes Xor(Bytes a, Bytes b) { return _mm512_xor_si512(a, b); }
  static Bytes AndNot(Bytes a, Bytes b) { return _mm512_andnot_si512(a, b); }
  static Bytes Select(Bytes mask, Bytes yes, Bytes no) { return _mm512_mask_blend_epi8(MoveMask(mask), no, yes); }
  static Mask MoveMask(Bytes v) { return Mask(_mm512_movepi8_mask(v)); }
  static constexpr Mask kAllLanes = ~Mask(0);
  static bool AllZero(Bytes v) { return _mm512_test_epi8_mask(v, v) == 0; }
  // The packs and unpacks work within 128-bit quarters; the permutes
  // restore the order of the whole vector.
  static Bytes EvenBytes(Bytes a, Bytes b) {
    const __m512i low = _mm512_set1_epi16(0x00FF);
    return inOrder(_mm512_packus_epi16(_mm512_and_si512(a, low), _mm512_and_si512(b, low)));
  }
  static Bytes OddBytes(Bytes a, Bytes b) {
    return inOrder(_mm512_packus_epi16(_mm512_srli_epi16(a, 8), _mm512_srli_epi16(b, 8)));
  }
  static Bytes ZipLow(Bytes a, Bytes b) {
    return _mm512_permutex2var_epi64(_mm512_unpacklo_epi8(a, b), _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11),
                                     _mm512_unpackhi_epi8(a, b));
  }
  static Bytes ZipHigh(Bytes a, Bytes b) {
    return _mm512_permutex2var_epi64(_mm512_unpacklo_epi8(a, b), _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15),
                                     _mm512_unpackhi_epi8(a, b));
  }
  static Bytes EvenToOdd(Bytes v) { return _mm512_slli_epi16(v, 8); }

 private:
  // A pack's eight-byte halves of a (quarters 0 ... 3), then of b.
  static Bytes inOrder(Bytes packed) { return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), packed); }
};

}  // namespace
}  // namespace view_synthesis::dsp
