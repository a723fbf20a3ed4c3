#pragma once
// The SSE2 texture fetch; the AVX2 kernels include it for their tails. The
// lanes run InterpolateSample's multiplications, additions and truncation,
// and the saturating packs clamp to 0 ... 255 (|f| < 1 keeps every value far
// inside the 16-bit range).
#include "RowKernels.inl"
#include "Vectors.h"
#include "common/dsp/Mapping.h"

namespace view_synthesis::dsp {
namespace {

// InterpolateSample for the three planes at once from lanes Y, U, V, 0 of the
// left and right samples.
inline void interpolateLanes(__m128i left, __m128i right, double f, uint8_t* out) {
  const __m128d weightLeft = _mm_set1_pd(1 - f);
  const __m128d weightRight = _mm_set1_pd(f);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d yu = _mm_add_pd(
      _mm_add_pd(_mm_mul_pd(weightLeft, _mm_cvtepi32_pd(left)), _mm_mul_pd(weightRight, _mm_cvtepi32_pd(right))), half);
  const __m128d v = _mm_add_pd(_mm_add_pd(_mm_mul_pd(weightLeft, _mm_cvtepi32_pd(_mm_srli_si128(left, 8))),
                                          _mm_mul_pd(weightRight, _mm_cvtepi32_pd(_mm_srli_si128(right, 8)))),
                               half);
  const __m128i values = _mm_unpacklo_epi64(_mm_cvttpd_epi32(yu), _mm_cvttpd_epi32(v));
  const __m128i words = _mm_packs_epi32(values, values);
  const uint32_t samples = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  out[0] = uint8_t(samples);
  out[1] = uint8_t(samples >> 8);
  out[2] = uint8_t(samples >> 16);
}

// From a packed row: one 8-byte load gives pixel x0 and its right-hand
// neighbour (the last pixel's being itself).
inline void interpolatePackedPixel(const uint8_t* packedRow, int x0, double f, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(packedRow + 4 * size_t(x0))), zero);
  interpolateLanes(_mm_unpacklo_epi16(words, zero), _mm_unpackhi_epi16(words, zero), f, out);
}

// One pixel: a hole (edge or outside) gets the neutral colour, else the three
// interpolated samples.
inline void fetchPixelSse2(const FetchRow& row, int x) {
  const int r = row.sourceRow[x];
  uint8_t* out = row.colour + 3 * x;
  if (row.edges[x] || r < 0) {
    out[0] = out[1] = out[2] = kHoleSample;
    row.coverage[x] = 0;
    return;
  }
  row.coverage[x] = kFetched;
  const int x0 = row.sourceColumn[x];
  if (row.packed) {
    interpolatePackedPixel(row.packed[r], x0, row.fraction[x], out);
    return;
  }
  const int x1 = x0 + 1 >= row.width ? row.width - 1 : x0 + 1;
  const uint8_t* y = row.planeY[r];
  const uint8_t* u = row.planeU[r];
  const uint8_t* v = row.planeV[r];
  interpolateLanes(_mm_setr_epi32(y[x0], u[x0], v[x0], 0), _mm_setr_epi32(y[x1], u[x1], v[x1], 0), row.fraction[x], out);
}

// Samples as doubles: a table load gives the value the int conversion gives.
struct SampleValues {
  double value[256];
  constexpr SampleValues() : value() {
    for (int i = 0; i < 256; ++i) value[i] = i;
  }
};
constexpr SampleValues kSampleValues;

// Two neighbouring fetched pixels from the planes: one vector per plane holds
// both pixels' lanes. Writes Y, U, V of x, then of x + 1.
inline void interpolatePair(const FetchRow& row, int x) {
  const int ra = row.sourceRow[x], rb = row.sourceRow[x + 1];
  const int x0a = row.sourceColumn[x], x0b = row.sourceColumn[x + 1];
  const int last = row.width - 1;
  const int x1a = x0a + 1 >= row.width ? last : x0a + 1;
  const int x1b = x0b + 1 >= row.width ? last : x0b + 1;
  const double* values = kSampleValues.value;
  const __m128d weightRight = _mm_loadu_pd(row.fraction + x);
  const __m128d weightLeft = _mm_sub_pd(_mm_set1_pd(1.0), weightRight);
  const __m128d half = _mm_set1_pd(0.5);
  auto plane = [&](const uint8_t* const* rows) {
    const uint8_t* a = rows[ra];
    const uint8_t* b = rows[rb];
    const __m128d left = _mm_setr_pd(values[a[x0a]], values[b[x0b]]);
    const __m128d right = _mm_setr_pd(values[a[x1a]], values[b[x1b]]);
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(weightLeft, left), _mm_mul_pd(weightRight, right)), half));
  };
  const __m128i y = plane(row.planeY);
  const __m128i u = plane(row.planeU);
  const __m128i v = plane(row.planeV);
  // Words Ya, Ua, Yb, Ub, Va, Vb, then bytes in that order.
  const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(y, u), v);
  const __m128i bytes = _mm_packus_epi16(words, words);
  const uint32_t low = uint32_t(_mm_cvtsi128_si32(bytes));
  const uint32_t high = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
  uint8_t* out = row.colour + 3 * x;
  out[0] = uint8_t(low);
  out[1] = uint8_t(low >> 8);
  out[2] = uint8_t(high);
  out[3] = uint8_t(low >> 16);
  out[4] = uint8_t(low >> 24);
  out[5] = uint8_t(high >> 8);
}

// Pixels from x to the end of the row: two fetched neighbours at once, a pair
// with a hole pixel by pixel.
void fetchPairsFrom(const FetchRow& row, int x) {
  for (; x + 1 < row.width; x += 2) {
    if ((row.edges[x] | row.edges[x + 1]) != 0 || (row.sourceRow[x] | row.sourceRow[x + 1]) < 0) {
      fetchPixelSse2(row, x);
      fetchPixelSse2(row, x + 1);
      continue;
    }
    row.coverage[x] = kFetched;
    row.coverage[x + 1] = kFetched;
    interpolatePair(row, x);
  }
  if (x < row.width) fetchPixelSse2(row, x);
}

[[maybe_unused]] void fetchRowSse2(const FetchRow& row) { fetchPairsFrom(row, 0); }

// The masked pixels, found a vector of V at a time.
template <class V>
void fetchMasked(const FetchRow& row, const uint8_t* mask) {
  const int width = row.width;
  for (int x = Scans<V>::nextNonZero(mask, 0, width); x < width; x = Scans<V>::nextNonZero(mask, x + 1, width))
    fetchPixelSse2(row, x);
}

}  // namespace
}  // namespace view_synthesis::dsp
