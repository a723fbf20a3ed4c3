// The SSE2 kernels: the shared bodies over Sse2, and those only SSE2 has.
#include "Fill.h"
#include "Vectors.h"
#include "StepSearchKernels.inl"
#include "WindowKernels.inl"

namespace view_synthesis::dsp {

namespace {

// Y, U, V, 0 per pixel: bytes zipped with bytes, then words with words.
void interleavePixels(const uint8_t* y, const uint8_t* u, const uint8_t* v, int count, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  // Sixteen pixels become 64 bytes per round. A block runs only when all sixteen are within count,
  // so the loads stay inside the rows.
  for (; x + 16 <= count; x += 16) {
    const __m128i ys = Sse2::Load(y + x);
    const __m128i us = Sse2::Load(u + x);
    const __m128i vs = Sse2::Load(v + x);
    // The low halves hold pixels 0 to 7 as Y0 U0 Y1 U1 and so on, the high halves pixels 8 to 15.
    const __m128i yuLow = _mm_unpacklo_epi8(ys, us), yuHigh = _mm_unpackhi_epi8(ys, us);
    const __m128i vLow = _mm_unpacklo_epi8(vs, zero), vHigh = _mm_unpackhi_epi8(vs, zero);
    uint8_t* o = out + 4 * size_t(x);
    // Zipping the 16-bit pairs gives Y0 U0 V0 0, Y1 U1 V1 0; each store holds four pixels in their
    // original order.
    Sse2::Store(o, _mm_unpacklo_epi16(yuLow, vLow));
    Sse2::Store(o + 16, _mm_unpackhi_epi16(yuLow, vLow));
    Sse2::Store(o + 32, _mm_unpacklo_epi16(yuHigh, vHigh));
    Sse2::Store(o + 48, _mm_unpackhi_epi16(yuHigh, vHigh));
  }
  for (; x < count; ++x) {
    uint8_t* o = out + 4 * size_t(x);
    o[0] = y[x];
    o[1] = u[x];
    o[2] = v[x];
    o[3] = 0;
  }
}

}  // namespace

void FillSse2(KernelTable& t) {
  FillSse2Mapping(t);
  using W = WindowFilters<Sse2>;
  t.window = {&W::median3x3, &W::max3x3, &W::median5x5, &W::median5x5EvenColumns};
  using D = StepSearch<Sse2>;
  t.stepSearch = {&D::maxInto, &D::windowPasses, &D::markRow};
  using S = Scans<Sse2>;
  t.scan = {&S::nextDifference, &S::nextNonZero, &S::nextZero, &S::nextOther};
  // The split entries are set one by one, because assigning the whole group would wipe
  // splitRowPair420, which has no kernel here and keeps the one from the plain set.
  t.split.evenColumns = &Splits<Sse2>::evenColumns;
  t.split.doubleSamples = &Splits<Sse2>::doubleSamples;
  t.split.interleavePixels = &interleavePixels;
  using R = RowFilters<Sse2>;
  t.rows = {&R::sharpenDepthEdges, &R::selectMasked, &R::spreadAverage, &R::fillOddAverage, &R::blendDown,
            &R::blendAlong};
}

}  // namespace view_synthesis::dsp
