// The AVX2 kernels: the shared bodies over Avx2, and those only AVX2 has.
// Every standard header the shared bodies use comes before the AVX2 region.
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include <type_traits>

#include "Fill.h"
#include "Vectors.h"
#include "common/dsp/StepSearchPlan.h"

QRJ_DSP_AVX2_BEGIN
#include "VectorsAvx2.h"
#include "CleanExit.h"
#include "StepSearchKernels.inl"
#include "WindowKernels.inl"

namespace view_synthesis::dsp {

namespace {

// Bytes of one channel of sixteen interleaved pixels (48 bytes in three
// vectors): pick[c][k] selects the channel's samples lying in vector k.
struct ChannelPicks {
  int8_t pick[3][16];
};
constexpr ChannelPicks kChannelPicks[3] = {
    {{{0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13}}},
    {{{1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14}}},
    {{{2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1},
      {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15}}},
};

inline __m128i channelOf(const __m128i* parts, int channel) {
  const ChannelPicks& p = kChannelPicks[channel];
  __m128i out = _mm_setzero_si128();
  for (int k = 0; k < 3; ++k)
    out = _mm_or_si128(out, _mm_shuffle_epi8(parts[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.pick[k]))));
  return out;
}

// The rounded 2 x 2 means of two rows of sixteen samples: eight samples.
inline __m128i blockMeans(__m128i a, __m128i b) {
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i sums = _mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones));
  const __m128i means = _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
  return _mm_packus_epi16(means, means);
}

// Sixteen pixels at a time with byte shuffles (which SSE2 lacks), the same
// sums and shifts as the reference; the rest pixel by pixel.
void splitRowPair420(const uint8_t* r0, const uint8_t* r1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                     uint8_t* v) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 3 * x + 16 * k));
      b[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 3 * x + 16 * k));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), channelOf(a, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), channelOf(b, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), blockMeans(channelOf(a, 1), channelOf(b, 1)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), blockMeans(channelOf(a, 2), channelOf(b, 2)));
  }
  for (int k = x; k < width; ++k) {
    y0[k] = r0[3 * k];
    y1[k] = r1[3 * k];
  }
  for (int k = x / 2; k < width / 2; ++k) {
    const int i = 6 * k;
    u[k] = uint8_t((r0[i + 1] + r0[i + 4] + r1[i + 1] + r1[i + 4] + 2) >> 2);
    v[k] = uint8_t((r0[i + 2] + r0[i + 5] + r1[i + 2] + r1[i + 5] + 2) >> 2);
  }
}

}  // namespace

void FillAvx2(KernelTable& t) {
  FillAvx2Mapping(t);
  FillAvx2Mesh(t);
  using W = WindowFilters<Avx2>;
  t.window = {QRJ_DSP_CLEAN(W::median3x3), QRJ_DSP_CLEAN(W::max3x3), QRJ_DSP_CLEAN(W::median5x5),
              QRJ_DSP_CLEAN(W::median5x5EvenColumns)};
  using D = StepSearch<Avx2>;
  t.stepSearch = {QRJ_DSP_CLEAN(D::maxInto), QRJ_DSP_CLEAN(D::windowPasses), QRJ_DSP_CLEAN(D::markRow)};
  using S = Scans<Avx2>;
  t.scan = {QRJ_DSP_CLEAN(S::nextDifference), QRJ_DSP_CLEAN(S::nextNonZero), QRJ_DSP_CLEAN(S::nextZero),
            QRJ_DSP_CLEAN(S::nextOther)};
  t.split.evenColumns = QRJ_DSP_CLEAN(Splits<Avx2>::evenColumns);
  t.split.doubleSamples = QRJ_DSP_CLEAN(Splits<Avx2>::doubleSamples);
  t.split.splitRowPair420 = QRJ_DSP_CLEAN(splitRowPair420);
  using R = RowFilters<Avx2>;
  t.rows = {QRJ_DSP_CLEAN(R::sharpenDepthEdges), QRJ_DSP_CLEAN(R::selectMasked), QRJ_DSP_CLEAN(R::spreadAverage),
            QRJ_DSP_CLEAN(R::fillOddAverage),    QRJ_DSP_CLEAN(R::blendDown),    QRJ_DSP_CLEAN(R::blendAlong)};
}

}  // namespace view_synthesis::dsp
QRJ_DSP_AVX2_END
