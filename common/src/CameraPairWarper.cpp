#include "common/CameraPairWarper.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <immintrin.h>
#include <new>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "common/Check.h"
#include "common/Simd.h"

namespace view_synthesis {

namespace {

constexpr double kInverseOf255 = 0.00392156862745098;
constexpr double kReprojectionThreshold = 3.0;
// Doubles whose truncation toward zero fits an int lie strictly between these.
constexpr double kBelowIntRange = -2147483649.0;
constexpr double kAboveIntRange = 2147483648.0;

// How a sample that lands inside the picture is written.
enum class SampleWrite {
  Always,          // the later sample in scan order wins
  WhereZero,       // only while the position is still 0, writing the transported mask sample
  WhereNotSmaller, // only when the sample is >= the one already there
};

// Which columns between the previous target column and u take the sample.
enum class GapRange {
  None,
  FromPrevious,     // left to right [prev, u), right to left [u, prev]
  StrictlyBetween,  // (prev, u) or (u, prev)
};

struct WarpJob {
  const uint8_t* const* source;
  const uint8_t* const* transported;  // mask samples written by SampleWrite::WhereZero
  uint8_t** warped;
  uint8_t** coverage;
  const double (*forward)[9];
  const double (*lanes)[8];  // per level h0, h3, h1, h4, h2, h5, padding
  const double (*quads)[12];  // per level h0, h3, h6, 0, h1, h4, h7, 0, h2, h5, h8, 0
  int* columns;  // per-row scratch of width entries: target column of each source column
  int* rows;     // target row, or kOutsideRows / kDropped
  int width;
  int height;
  bool unitDenominator;  // p2 is exactly 1 at every pixel for every level
  bool positionsFit;     // with unitDenominator: every p0 + 0.5 and p1 + 0.5 lies within +/-2^30
  bool avx2;             // the AVX2 mapping runs
};

// Whether the eight bytes from p are all 0.
inline bool eightZeros(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word == 0;
}

// Row codes of the mapping pass besides a target row inside the picture.
constexpr int kOutsideRows = -1;  // lands above or below the picture: only moves prev
constexpr int kDropped = -2;      // position not finite or not an int: ignored altogether

// Rounds and codes the two quotients of one sample as MapRounded does.
inline void codeSample(double mappedX, double mappedY, int height, int& column, int& row) {
  int u = 0, v = 0;
  if (!CameraPairWarper::RoundPosition(mappedX, u) ||
      !CameraPairWarper::RoundPosition(mappedY, v)) {
    column = 0;
    row = kDropped;
    return;
  }
  column = u;
  row = v >= 0 && v < height ? v : kOutsideRows;
}

static_assert(kOutsideRows == -1, "the vector coding ORs an all-ones mask in for rows outside");

// Columns mapped per block: the block's numerators, denominators and division
// list stay in the first-level cache.
constexpr int kBlock = 256;

// Codes four samples from their truncated rounded quotients u, v (lanes in
// column order). The truncation gives INT_MIN for every value that is not
// finite or does not fit an int, so without an INT_MIN lane all four fit and
// only the row test remains. With one, the four are coded one by one from the
// quotients as codeSample does (an in-range value may truncate to INT_MIN too).
// Without kChecked the caller knows that every position fits (see
// PositionsFitAnInt) and the test is left out.
template <bool kChecked = true>
inline bool codeFits(__m128i u, __m128i v, __m128i lastRow, int* columns, int* rows) {
  const __m128i indefinite = _mm_set1_epi32(std::numeric_limits<int>::min());
  if (kChecked &&
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(u, indefinite), _mm_cmpeq_epi32(v, indefinite))) != 0)
    return false;
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), v), _mm_cmpgt_epi32(v, lastRow));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(columns), u);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), _mm_or_si128(v, outside));
  return true;
}

// codeSample for four samples: quotients x01, y01 of samples 0 and 1, x23,
// y23 of samples 2 and 3.
template <bool kChecked = true>
inline void codeQuad(__m128d x01, __m128d y01, __m128d x23, __m128d y23, __m128i lastRow, int height,
                     int* columns, int* rows) {
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i u = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(x01, half)),
                                       _mm_cvttpd_epi32(_mm_add_pd(x23, half)));
  const __m128i v = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(y01, half)),
                                       _mm_cvttpd_epi32(_mm_add_pd(y23, half)));
  if (codeFits<kChecked>(u, v, lastRow, columns, rows)) return;
  alignas(16) double x[4], y[4];
  _mm_store_pd(x, x01);
  _mm_store_pd(x + 2, x23);
  _mm_store_pd(y, y01);
  _mm_store_pd(y + 2, y23);
  for (int k = 0; k < 4; ++k) codeSample(x[k], y[k], height, columns[k], rows[k]);
}

// (p0, p1) of the sample at column x of row y; the lanes of the scalar p0 and p1.
inline __m128d numeratorsOf(const double* h, __m128d xLanes, __m128d yLanes) {
  return _mm_add_pd(
      _mm_add_pd(_mm_mul_pd(_mm_load_pd(h), xLanes), _mm_mul_pd(_mm_load_pd(h + 2), yLanes)),
      _mm_load_pd(h + 4));
}

// Quotients (p0, p1) of the four samples from column x of a row where every
// p2 is exactly 1: the numerators themselves, so neither p2 nor a division
// is computed.
template <bool kChecked>
inline void unitQuad(const double (*lanes)[8], const uint8_t* source, int x, __m128d yLanes, __m128i lastRow,
                     int height, int* columns, int* rows) {
  const __m128d x0 = _mm_set1_pd(double(x));
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d x1 = _mm_add_pd(x0, one);
  const __m128d x2 = _mm_add_pd(x1, one);
  const __m128d x3 = _mm_add_pd(x2, one);
  const __m128d n0 = numeratorsOf(lanes[source[x]], x0, yLanes);
  const __m128d n1 = numeratorsOf(lanes[source[x + 1]], x1, yLanes);
  const __m128d n2 = numeratorsOf(lanes[source[x + 2]], x2, yLanes);
  const __m128d n3 = numeratorsOf(lanes[source[x + 3]], x3, yLanes);
  codeQuad<kChecked>(_mm_unpacklo_pd(n0, n1), _mm_unpackhi_pd(n0, n1), _mm_unpacklo_pd(n2, n3),
                     _mm_unpackhi_pd(n2, n3), lastRow, height, columns + x, rows + x);
}

// The samples of columns x ... width - 1 of a unit-denominator row, one by one.
void unitTail(const double (*lanes)[8], const uint8_t* source, int x, int width, __m128d yLanes, int height,
              int* columns, int* rows) {
  for (; x < width; ++x) {
    alignas(16) double p01[2];
    _mm_store_pd(p01, numeratorsOf(lanes[source[x]], _mm_set1_pd(double(x)), yLanes));
    codeSample(p01[0], p01[1], height, columns[x], rows[x]);
  }
}

// Columns first ... end - 1 (a multiple of four of them) of a row where every
// p2 is exactly 1.
template <bool kChecked>
void mapUnitQuads(const double (*lanes)[8], const uint8_t* source, int first, int end, int y, int height,
                  int* columns, int* rows) {
  const __m128d yLanes = _mm_set1_pd(double(y));
  const __m128i lastRow = _mm_set1_epi32(height - 1);
  for (int x = first; x < end; x += 4) unitQuad<kChecked>(lanes, source, x, yLanes, lastRow, height, columns, rows);
}

// codeQuad for four samples whose quotients are lanes of x and y in column order.
template <bool kChecked = true>
__attribute__((target("avx2"))) inline void codeQuadAvx2(__m256d x, __m256d y, __m128i lastRow, int height,
                                                         int* columns, int* rows) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m128i u = _mm256_cvttpd_epi32(_mm256_add_pd(x, half));
  const __m128i v = _mm256_cvttpd_epi32(_mm256_add_pd(y, half));
  if (codeFits<kChecked>(u, v, lastRow, columns, rows)) return;
  alignas(32) double xs[4], ys[4];
  _mm256_store_pd(xs, x);
  _mm256_store_pd(ys, y);
  for (int k = 0; k < 4; ++k) codeSample(xs[k], ys[k], height, columns[k], rows[k]);
}

// Two samples' (h0, h3), (h1, h4) or (h2, h5) pairs side by side.
__attribute__((target("avx2"))) inline __m256d pairOf(const double* first, const double* second) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(first)), _mm_load_pd(second), 1);
}

// Four samples of a unit-denominator row from column x: samples 0 and 2
// share one vector of (p0, p1) pairs, 1 and 3 the other, so that one unpack
// gives the p0 and the p1 of all four in column order. xEven holds columns
// x, x, x + 2, x + 2, xOdd the columns x + 1 and x + 3.
template <bool kChecked>
__attribute__((target("avx2"))) inline void unitQuadAvx2(const double (*lanes)[8], const uint8_t* source, int x,
                                                         __m256d xEven, __m256d xOdd, __m256d yLanes,
                                                         __m128i lastRow, int height, int* columns, int* rows) {
  const double* h0 = lanes[source[x]];
  const double* h1 = lanes[source[x + 1]];
  const double* h2 = lanes[source[x + 2]];
  const double* h3 = lanes[source[x + 3]];
  const __m256d even = _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(pairOf(h0, h2), xEven), _mm256_mul_pd(pairOf(h0 + 2, h2 + 2), yLanes)),
      pairOf(h0 + 4, h2 + 4));
  const __m256d odd = _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(pairOf(h1, h3), xOdd), _mm256_mul_pd(pairOf(h1 + 2, h3 + 2), yLanes)),
      pairOf(h1 + 4, h3 + 4));
  codeQuadAvx2<kChecked>(_mm256_unpacklo_pd(even, odd), _mm256_unpackhi_pd(even, odd), lastRow, height,
                         columns + x, rows + x);
}

// mapUnitQuads eight samples per step, then four.
template <bool kChecked>
__attribute__((target("avx2"))) void mapUnitQuadsAvx2(const double (*lanes)[8], const uint8_t* source, int first,
                                                      int end, int y, int height, int* columns, int* rows) {
  const __m256d yLanes = _mm256_set1_pd(double(y));
  const __m128i lastRow = _mm_set1_epi32(height - 1);
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256d eight = _mm256_set1_pd(8.0);
  const double xd = first;
  __m256d xEven = _mm256_setr_pd(xd, xd, xd + 2.0, xd + 2.0);
  __m256d xOdd = _mm256_setr_pd(xd + 1.0, xd + 1.0, xd + 3.0, xd + 3.0);
  int x = first;
  for (; x + 8 <= end; x += 8) {
    unitQuadAvx2<kChecked>(lanes, source, x, xEven, xOdd, yLanes, lastRow, height, columns, rows);
    unitQuadAvx2<kChecked>(lanes, source, x + 4, _mm256_add_pd(xEven, four), _mm256_add_pd(xOdd, four), yLanes, lastRow,
                 height, columns, rows);
    xEven = _mm256_add_pd(xEven, eight);
    xOdd = _mm256_add_pd(xOdd, eight);
  }
  if (x < end) unitQuadAvx2<kChecked>(lanes, source, x, xEven, xOdd, yLanes, lastRow, height, columns, rows);
}

// The general mapping four samples at a time: per sample one vector
// (p0, p1, p2, 0) from the level's (h0, h3, h6, 0), (h1, h4, h7, 0),
// (h2, h5, h8, 0), transposed to p0, p1 and p2 of the four. A division by
// exactly 1 gives the numerator unchanged, so four p2 of exactly 1 skip it.
// Returns the first column not mapped.
__attribute__((target("avx2"))) int mapQuadsAvx2(const WarpJob& job, int y) {
  const double (*quads)[12] = job.quads;
  const int width = job.width;
  const int height = job.height;
  const uint8_t* source = job.source[y];
  const __m256d yLanes = _mm256_set1_pd(double(y));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m128i lastRow = _mm_set1_epi32(height - 1);
  int x = 0;
  for (; x + 3 < width; x += 4) {
    __m256d n[4];
    for (int k = 0; k < 4; ++k) {
      const double* q = quads[source[x + k]];
      n[k] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(q), _mm256_set1_pd(double(x + k))),
                                         _mm256_mul_pd(_mm256_load_pd(q + 4), yLanes)),
                           _mm256_load_pd(q + 8));
    }
    // p0 p0' p2 p2' and p1 p1' 0 0 of samples 0, 1 and of 2, 3.
    const __m256d low01 = _mm256_unpacklo_pd(n[0], n[1]), low23 = _mm256_unpacklo_pd(n[2], n[3]);
    const __m256d high01 = _mm256_unpackhi_pd(n[0], n[1]), high23 = _mm256_unpackhi_pd(n[2], n[3]);
    __m256d p0 = _mm256_permute2f128_pd(low01, low23, 0x20);
    __m256d p1 = _mm256_permute2f128_pd(high01, high23, 0x20);
    const __m256d p2 = _mm256_permute2f128_pd(low01, low23, 0x31);
    if (_mm256_movemask_pd(_mm256_cmp_pd(p2, one, _CMP_EQ_OQ)) != 15) {
      p0 = _mm256_div_pd(p0, p2);
      p1 = _mm256_div_pd(p1, p2);
    }
    codeQuadAvx2(p0, p1, lastRow, height, job.columns + x, job.rows + x);
  }
  return x;
}

// Fills columns[x] and rows[x] for every x of row y with the same operations
// in the same order as MapRounded: per sample, p0 and p1 share one vector and
// p2 is scalar. A division by exactly 1 gives the numerator unchanged, so
// only samples whose p2 is not 1 (most of them are 1 between cameras that
// differ by a shift) are divided, from a list.
void mapRowGeneral(const WarpJob& job, int y, int from) {
  alignas(16) double numerators[2 * kBlock];  // p0, p1 of each sample, then the quotients
  double denominator[kBlock];
  uint8_t notOne[kBlock];
  int divided[kBlock];
  const double (*lanes)[8] = job.lanes;
  const double (*forward)[9] = job.forward;
  const int width = job.width;
  const int height = job.height;
  const double yd = y;
  const __m128d yLanes = _mm_set1_pd(yd);
  const __m128i lastRow = _mm_set1_epi32(height - 1);
  for (int start = from; start < width; start += kBlock) {
    const uint8_t* source = job.source[y] + start;
    const int count = width - start < kBlock ? width - start : kBlock;
    double xd = start;
    __m128d xLanes = _mm_set1_pd(xd);
    const __m128d step = _mm_set1_pd(1.0);
    for (int i = 0; i < count; ++i) {
      const double* h = lanes[source[i]];
      const double* f = forward[source[i]];
      const __m128d p01 = _mm_add_pd(
          _mm_add_pd(_mm_mul_pd(_mm_load_pd(h), xLanes), _mm_mul_pd(_mm_load_pd(h + 2), yLanes)),
          _mm_load_pd(h + 4));
      const double p2 = f[6] * xd + f[7] * yd + f[8];
      _mm_store_pd(numerators + 2 * i, p01);
      denominator[i] = p2;
      notOne[i] = p2 != 1.0;  // NaN is not 1
      xd += 1.0;
      xLanes = _mm_add_pd(xLanes, step);
    }
    // Listed in a pass of its own: list stores whose address waits for the
    // products would hold back the table loads of the next samples.
    int listed = 0;
    for (int i = 0; i < count; ++i) {
      divided[listed] = i;
      listed += notOne[i];
    }
    for (int k = 0; k < listed; ++k) {
      double* p01 = numerators + 2 * divided[k];
      _mm_store_pd(p01, _mm_div_pd(_mm_load_pd(p01), _mm_set1_pd(denominator[divided[k]])));
    }
    int* columns = job.columns + start;
    int* rows = job.rows + start;
    int i = 0;
    for (; i + 3 < count; i += 4) {
      const __m128d n0 = _mm_load_pd(numerators + 2 * i);
      const __m128d n1 = _mm_load_pd(numerators + 2 * i + 2);
      const __m128d n2 = _mm_load_pd(numerators + 2 * i + 4);
      const __m128d n3 = _mm_load_pd(numerators + 2 * i + 6);
      codeQuad(_mm_unpacklo_pd(n0, n1), _mm_unpackhi_pd(n0, n1), _mm_unpacklo_pd(n2, n3),
               _mm_unpackhi_pd(n2, n3), lastRow, height, columns + i, rows + i);
    }
    for (; i < count; ++i)
      codeSample(numerators[2 * i], numerators[2 * i + 1], height, columns[i], rows[i]);
  }
}

using UnitQuadsFunction = void (*)(const double (*)[8], const uint8_t*, int, int, int, int, int*, int*);

// The four-sample mapping without divisions for the vector set and range.
UnitQuadsFunction unitQuadsFor(bool avx2, bool positionsFit) {
  if (avx2) return positionsFit ? &mapUnitQuadsAvx2<false> : &mapUnitQuadsAvx2<true>;
  return positionsFit ? &mapUnitQuads<false> : &mapUnitQuads<true>;
}

// Maps row y: fills columns[x] and rows[x] for every x.
void mapRow(const WarpJob& job, int y) {
  if (job.unitDenominator) {
    // p2 is exactly 1 everywhere: the quotients are the numerators themselves.
    const int quads = job.width / 4 * 4;
    unitQuadsFor(job.avx2, job.positionsFit)(job.lanes, job.source[y], 0, quads, y, job.height, job.columns,
                                             job.rows);
    unitTail(job.lanes, job.source[y], quads, job.width, _mm_set1_pd(double(y)), job.height, job.columns, job.rows);
    return;
  }
  mapRowGeneral(job, y, job.avx2 ? mapQuadsAvx2(job, y) : 0);
}

// The gap from prev toward u on one target row, taken when prev and u are more
// than one column apart in scan direction. The walk stops at the first column
// outside the picture; as a range that is [first, last] clipped on the far side.
template <bool kLeftToRight, GapRange kGap, bool kGapOverwrites>
void fillGap(uint8_t* warpedRow, uint8_t* coverageRow, long long prev, long long u, int width, uint8_t d) {
  long long first = 0, last = -1;  // empty unless a gap is walked
  if (kLeftToRight) {
    const long long start = kGap == GapRange::FromPrevious ? prev : prev + 1;
    if (start >= 0) {
      first = start;
      last = u - 1 < width - 1 ? u - 1 : width - 1;
    }
  } else {
    const long long start = kGap == GapRange::FromPrevious ? prev : prev - 1;
    const long long end = kGap == GapRange::FromPrevious ? u : u + 1;
    if (start < width) {
      last = start;
      first = end > 0 ? end : 0;
    }
  }
  for (long long k = first; k <= last; ++k) {
    if (kGapOverwrites || coverageRow[k] != CameraPairWarper::kWritten) {
      warpedRow[k] = d;
      coverageRow[k] = CameraPairWarper::kWritten;
    }
  }
}

// The write pass over one source row, in scan order. prev is the previous
// target column in scan order, carried from row to row.
template <bool kLeftToRight, SampleWrite kWrite, GapRange kGap, bool kGapOverwrites>
class RowWriter {
 public:
  RowWriter(const WarpJob& job, int y)
      : m_columns(job.columns),
        m_rows(job.rows),
        m_warped(job.warped),
        m_coverage(job.coverage),
        m_source(job.source[y]),
        m_transported(kWrite == SampleWrite::WhereZero ? job.transported[y] : nullptr),
        m_width(job.width) {}

  // The sample of column x.
  void Sample(int x, long long& prev) const {
    const int v = m_rows[x];
    const int u = m_columns[x];
    if (v < 0) {
      if (v == kOutsideRows) prev = u;
      return;  // dropped: nothing written, no gap, prev unchanged
    }
    const uint8_t d = m_source[x];
    uint8_t* warpedRow = m_warped[v];
    uint8_t* coverageRow = m_coverage[v];
    if (unsigned(u) < unsigned(m_width)) {
      if (kWrite == SampleWrite::Always) {
        warpedRow[u] = d;
        coverageRow[u] = CameraPairWarper::kWritten;
      } else if (kWrite == SampleWrite::WhereZero) {
        if (warpedRow[u] == 0) {
          warpedRow[u] = m_transported[x];
          coverageRow[u] = CameraPairWarper::kWritten;
        }
      } else if (d >= warpedRow[u]) {
        warpedRow[u] = d;
        coverageRow[u] = CameraPairWarper::kWritten;
      }
    }
    if (kGap != GapRange::None && __builtin_expect(kLeftToRight ? prev + 1 < u : prev - 1 > u, 0))
      fillGap<kLeftToRight, kGap, kGapOverwrites>(warpedRow, coverageRow, prev, u, m_width, d);
    prev = u;
  }

  // Columns x ... x + 7, in scan order: eight at once as Quad says, or two quads.
  void Octet(int x, long long& prev) const {
    if (kWrite != SampleWrite::WhereZero && consecutive(x, 8)) {
      writeRun<8>(x, prev);
      return;
    }
    Quad(kLeftToRight ? x : x + 4, prev);
    Quad(kLeftToRight ? x + 4 : x, prev);
  }

  // Columns x ... x + 3, in scan order. When all four land on one row inside
  // the picture at consecutive target columns u0 ... u0 + 3, their writes hit
  // four distinct positions that no gap of the four touches (only the first
  // sample in scan order can open a gap, and it lies beyond the four), so
  // the four are written at once, then that gap, as the samples one by one
  // would write them.
  void Quad(int x, long long& prev) const {
    if (kWrite != SampleWrite::WhereZero && consecutive(x, 4)) {
      writeRun<4>(x, prev);
      return;
    }
    for (int k = 0; k < 4; ++k) Sample(kLeftToRight ? x + k : x + 3 - k, prev);
  }

 private:
  // Whether the count (4 or 8) samples from column x land on one row inside
  // the picture at consecutive target columns.
  bool consecutive(int x, int count) const {
    const int v0 = m_rows[x];
    const int u0 = m_columns[x];
    if (v0 < 0 || unsigned(u0) > unsigned(m_width - count)) return false;
    const __m128i row = _mm_set1_epi32(v0);
    const __m128i column = _mm_set1_epi32(u0);
    __m128i same = _mm_set1_epi32(-1);
    for (int k = 0; k < count; k += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_rows + x + k));
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_columns + x + k));
      same = _mm_and_si128(same, _mm_and_si128(_mm_cmpeq_epi32(v, row),
                                               _mm_cmpeq_epi32(_mm_sub_epi32(u, _mm_setr_epi32(k, k + 1, k + 2, k + 3)),
                                                               column)));
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
  }

  // The write of kCount consecutive samples (see Quad) from column x.
  template <int kCount>
  void writeRun(int x, long long& prev) const {
    const int v0 = m_rows[x];
    const int u0 = m_columns[x];
    uint8_t* warpedRow = m_warped[v0];
    uint8_t* coverageRow = m_coverage[v0];
    if (kWrite == SampleWrite::Always) {
      std::memcpy(warpedRow + u0, m_source + x, kCount);
      std::memset(coverageRow + u0, CameraPairWarper::kWritten, kCount);
    } else {
      const __m128i d = loadBytes<kCount>(m_source + x);
      const __m128i larger = _mm_max_epu8(d, loadBytes<kCount>(warpedRow + u0));
      const __m128i written = _mm_or_si128(_mm_cmpeq_epi8(larger, d), loadBytes<kCount>(coverageRow + u0));
      storeBytes<kCount>(warpedRow + u0, larger);
      storeBytes<kCount>(coverageRow + u0, written);
    }
    if (kGap != GapRange::None) {
      const long long first = kLeftToRight ? u0 : u0 + kCount - 1;
      if (__builtin_expect(kLeftToRight ? prev + 1 < first : prev - 1 > first, 0))
        fillGap<kLeftToRight, kGap, kGapOverwrites>(warpedRow, coverageRow, prev, first, m_width,
                                                    m_source[kLeftToRight ? x : x + kCount - 1]);
    }
    prev = kLeftToRight ? u0 + kCount - 1 : u0;
  }

  template <int kCount>
  static __m128i loadBytes(const uint8_t* bytes) {
    static_assert(kCount == 4 || kCount == 8, "four or eight bytes");
    if (kCount == 4) {
      int32_t word;
      std::memcpy(&word, bytes, 4);
      return _mm_cvtsi32_si128(word);
    }
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
  }

  template <int kCount>
  static void storeBytes(uint8_t* bytes, __m128i value) {
    if (kCount == 4) {
      const int32_t word = _mm_cvtsi128_si32(value);
      std::memcpy(bytes, &word, 4);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), value);
    }
  }

  const int* m_columns;
  const int* m_rows;
  uint8_t* const* m_warped;
  uint8_t* const* m_coverage;
  const uint8_t* m_source;
  const uint8_t* m_transported;
  int m_width;
};

template <bool kLeftToRight, SampleWrite kWrite, GapRange kGap, bool kGapOverwrites>
void warpPicture(const WarpJob& job) {
  const int width = job.width;
  const int height = job.height;
  // Columns 0 ... octets - 1 go eight at a time, then one quad, then one by one.
  const int octets = width / 8 * 8;
  const int quads = width / 4 * 4;
  // The previous target column carries over from one row to the next.
  long long prev = kLeftToRight ? -1 : width;
  for (int y = 0; y < height; ++y) {
    mapRow(job, y);
    const RowWriter<kLeftToRight, kWrite, kGap, kGapOverwrites> writer(job, y);
    if (kLeftToRight) {
      for (int x = 0; x < octets; x += 8) writer.Octet(x, prev);
      if (quads > octets) writer.Quad(octets, prev);
      for (int x = quads; x < width; ++x) writer.Sample(x, prev);
    } else {
      for (int x = width - 1; x >= quads; --x) writer.Sample(x, prev);
      if (quads > octets) writer.Quad(octets, prev);
      for (int x = octets - 8; x >= 0; x -= 8) writer.Octet(x, prev);
    }
  }
}

using WarpFunction = void (*)(const WarpJob&);

// The two scan-direction instances of a write rule and gap rule.
struct RuleFunctions {
  WarpRule rule;
  WarpFunction leftToRight;
  WarpFunction rightToLeft;
};

template <SampleWrite kWrite, GapRange kGap, bool kGapOverwrites>
constexpr RuleFunctions instancesOf(WarpRule rule) {
  return {rule, &warpPicture<true, kWrite, kGap, kGapOverwrites>, &warpPicture<false, kWrite, kGap, kGapOverwrites>};
}

constexpr RuleFunctions kRuleFunctions[] = {
    instancesOf<SampleWrite::Always, GapRange::FromPrevious, false>(WarpRule::LastWinsFillUnwritten),
    instancesOf<SampleWrite::WhereZero, GapRange::None, false>(WarpRule::WhereZeroNoFill),
    instancesOf<SampleWrite::WhereNotSmaller, GapRange::StrictlyBetween, true>(WarpRule::NotSmallerFillBetween),
};

const RuleFunctions& functionsOf(WarpRule rule) {
  for (const RuleFunctions& r : kRuleFunctions)
    if (r.rule == rule) return r;
  CheckFailed("CameraPairWarper", "unknown warp rule");
}

bool allFinite(const double* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

void setNaN(double* values, int count) {
  for (int i = 0; i < count; ++i) values[i] = std::numeric_limits<double>::quiet_NaN();
}

// Fits the homography of four point pairs (all points, least squares). False
// when the points are not finite or OpenCV gives no matrix, throws, or gives
// a non-finite entry: its result on such input is not meaningful.
bool fitHomography(const double source[4][2], const double target[4][2], double h[9]) {
  if (!allFinite(&source[0][0], 8) || !allFinite(&target[0][0], 8)) return false;
  try {
    const cv::Mat sourcePoints(4, 2, CV_64F, const_cast<double*>(&source[0][0]));
    const cv::Mat targetPoints(4, 2, CV_64F, const_cast<double*>(&target[0][0]));
    const cv::Mat fitted = cv::findHomography(sourcePoints, targetPoints, 0, kReprojectionThreshold);
    if (fitted.empty() || fitted.rows != 3 || fitted.cols != 3 || fitted.type() != CV_64F)
      return false;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) h[r * 3 + c] = fitted.at<double>(r, c);
  } catch (const cv::Exception&) {
    return false;
  }
  return allFinite(h, 9);
}

// LU inverse of a 3x3 matrix as OpenCV computes it; a singular matrix gives zeros.
void invert3x3(const double* matrix, double* inverse) {
  const cv::Mat in(3, 3, CV_64F, const_cast<double*>(matrix));
  cv::Mat out(3, 3, CV_64F, inverse);
  if (cv::invert(in, out, cv::DECOMP_LU) == 0.0) out.setTo(cv::Scalar(0.0));
}


}  // namespace

CameraPairWarper::CameraPairWarper()
    : m_warpedDepth(std::make_unique<CIYuv>(0, 0, kYuv400)),
      m_coverage(std::make_unique<CIYuv>(0, 0, kYuv400)),
      m_holeMask(std::make_unique<CIYuv>(0, 0, kYuv400)) {}

CameraPairWarper::~CameraPairWarper() = default;

bool CameraPairWarper::InitWarper(int width, int height, bool perFrameValueMode, double nearDepth,
                                  double farDepth, const CameraRecord& from,
                                  const CameraRecord& to) {
  const bool sized = width > 0 && height > 0;
  m_width = sized ? width : 0;
  m_height = sized ? height : 0;
  m_perFrameValueMode = perFrameValueMode;
  m_near = nearDepth;
  m_far = farDepth;
  m_from = from;
  m_to = to;
  xBuildGeometry();

  // Without all three pictures the warper keeps size 0, so no operation touches them.
  bool allocated = false;
  try {
    m_warpedDepth = std::make_unique<CIYuv>(m_height, m_width, kYuv400);
    m_coverage = std::make_unique<CIYuv>(m_height, m_width, kYuv400);
    m_holeMask = std::make_unique<CIYuv>(m_height, m_width, kYuv400);
    m_sampleColumns.assign(size_t(m_width), 0);
    m_sampleRows.assign(size_t(m_width), 0);
    allocated = !m_warpedDepth->IsEmpty() && !m_coverage->IsEmpty() && !m_holeMask->IsEmpty();
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) m_width = m_height = 0;
  return allocated;
}

bool CameraPairWarper::xUpdateCameras(double nearDepth, double farDepth, double sourceX,
                                      double targetNear, double targetFar, double targetX) {
  (void)targetNear;
  (void)targetFar;
  return xUpdateCameras(nearDepth, farDepth, sourceX, targetX);
}

bool CameraPairWarper::xUpdateCameras(double nearDepth, double farDepth, double sourceX,
                                      double targetX) {
  m_near = nearDepth;
  m_far = farDepth;
  m_from.t[0] = sourceX;
  m_to.t[0] = targetX;
  xBuildGeometry();
  return true;
}

void CameraPairWarper::xBuildGeometry() {
  xBuildMatrices();
  xBuildDepthTable();
  xBuildHomographies();
  xBuildDisparityConstants();
}

void CameraPairWarper::xBuildMatrices() {
  const CameraRecord* cameras[2] = {&m_from, &m_to};
  double (*kMatrices[2])[3] = {m_kFrom, m_kTo};
  double (*extrinsics[2])[4] = {m_extrinsicFrom, m_extrinsicTo};
  double (*projections[2])[4] = {m_projectionFrom, m_projectionTo};
  for (int c = 0; c < 2; ++c) {
    const CameraRecord& cam = *cameras[c];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        kMatrices[c][i][j] = cam.K[i][j];
        extrinsics[c][i][j] = cam.R[i][j];
      }
      extrinsics[c][i][3] = cam.t[i];
    }
    // World to camera: [R^T | -R^T t].
    double worldToCamera[3][4];
    for (int i = 0; i < 3; ++i) {
      double rt = 0.0;
      for (int j = 0; j < 3; ++j) {
        worldToCamera[i][j] = cam.R[j][i];
        rt += cam.R[j][i] * cam.t[j];
      }
      worldToCamera[i][3] = -rt;
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += kMatrices[c][i][k] * worldToCamera[k][j];
        projections[c][i][j] = sum;
      }
  }
}

void CameraPairWarper::xBuildDepthTable() {
  for (int i = 0; i < kLevels; ++i) {
    m_depthOfLevel[i] = 1.0 / (i * (1.0 / m_near - 1.0 / m_far) / 255.0 + 1.0 / m_far);
    m_worldZOfLevel[i] = m_extrinsicFrom[2][2] * m_depthOfLevel[i] + m_extrinsicFrom[2][3];
  }
}

void CameraPairWarper::xBuildHomographies() {
  double inverseK[9];
  invert3x3(&m_kFrom[0][0], inverseK);
  // Pixel ray in world orientation: R_from * K_from^-1.
  double ray[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += m_extrinsicFrom[i][k] * inverseK[k * 3 + j];
      ray[i][j] = sum;
    }

  const double right = m_width - 1;
  const double bottom = m_height - 1;
  const double corners[4][2] = {{0.0, 0.0}, {0.0, bottom}, {right, bottom}, {right, 0.0}};
  const double tx = m_extrinsicFrom[0][3];
  const double ty = m_extrinsicFrom[1][3];
  const double tz = m_extrinsicFrom[2][3];

  for (int level = 0; level < kLevels; ++level) {
    const double wz = m_worldZOfLevel[level];
    double mapped[4][2];
    for (int c = 0; c < 4; ++c) {
      const double image[3] = {corners[c][0], corners[c][1], 1.0};
      double temp[3];
      for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += ray[i][k] * image[k];
        temp[i] = sum;
      }
      const double s = (wz - tz) / temp[2];
      const double world[4] = {s * temp[0] + tx, s * temp[1] + ty, wz, 1.0};
      double q[3];
      for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += m_projectionTo[i][k] * world[k];
        q[i] = sum;
      }
      mapped[c][0] = q[0] / q[2];
      mapped[c][1] = q[1] / q[2];
    }
    if (fitHomography(corners, mapped, m_forward[level])) {
      invert3x3(m_forward[level], m_backward[level]);
    } else {
      setNaN(m_forward[level], 9);
      setNaN(m_backward[level], 9);
    }
    // The forward warp's vector order: (h0, h3), (h1, h4), (h2, h5).
    const double* h = m_forward[level];
    double* lanes = m_forwardLanes[level];
    for (int r = 0; r < 3; ++r) {
      lanes[2 * r] = h[r];
      lanes[2 * r + 1] = h[3 + r];
    }
    lanes[6] = lanes[7] = 0.0;
    double* quad = m_forwardQuads[level];
    for (int c = 0; c < 3; ++c) {
      quad[4 * c] = h[c];
      quad[4 * c + 1] = h[3 + c];
      quad[4 * c + 2] = h[6 + c];
      quad[4 * c + 3] = 0.0;
    }
  }
  m_unitDenominator = true;
  m_positionsFit = true;
  for (int level = 0; level < kLevels; ++level) {
    m_unitDenominator = m_unitDenominator && HasUnitDenominator(m_forward[level], m_width, m_height);
    m_positionsFit = m_positionsFit && PositionsFitAnInt(m_forward[level], m_width, m_height);
  }
}

bool CameraPairWarper::HasUnitDenominator(const double* h, int width, int height) {
  // With h8 exactly 1 and |h6 x + h7 y| below 2^-54 (computed with its
  // roundings, here bounded with a margin of 2 over the largest x and y),
  // p2 = (h6 x + h7 y) + h8 rounds to exactly 1. NaN fails the tests.
  constexpr double kBound = 1.0 / 36028797018963968.0;  // 2^-55
  const double right = width > 0 ? width - 1 : 0;
  const double bottom = height > 0 ? height - 1 : 0;
  return h[8] == 1.0 && std::fabs(h[6]) * right + std::fabs(h[7]) * bottom < kBound;
}

bool CameraPairWarper::PositionsFitAnInt(const double* h, int width, int height) {
  // |p0| <= |h0| x + |h1| y + |h2| exactly; the roundings of p0 and of this
  // bound are far below the margin of 1 and the factor 2 to 2^31.
  constexpr double kLimit = 1073741824.0;  // 2^30
  const double right = width > 0 ? width - 1 : 0;
  const double bottom = height > 0 ? height - 1 : 0;
  return std::fabs(h[0]) * right + std::fabs(h[1]) * bottom + std::fabs(h[2]) + 1.0 < kLimit &&
         std::fabs(h[3]) * right + std::fabs(h[4]) * bottom + std::fabs(h[5]) + 1.0 < kLimit;
}

void CameraPairWarper::xBuildDisparityConstants() {
  const double fB = std::fabs(m_from.K[0][0]) * std::fabs(m_from.t[0] - m_to.t[0]);
  m_maxDisparity = fB / std::fabs(m_near);
  m_perLevel = (kInverseOf255 * fB) * std::fabs(1.0 / m_near - 1.0 / m_far);
  m_minDisparity = fB / std::fabs(m_far);
}

bool CameraPairWarper::xForwardWarpDepth(const uint8_t* const* sourceRows, ScanDirection direction,
                                         WarpRule rule) {
  if (sourceRows == nullptr) return false;
  if (m_width == 0) return true;
  std::memset(m_warpedDepth->GetBuffer(), 0, size_t(m_warpedDepth->GetLumaSize()));
  std::memset(m_coverage->GetBuffer(), 0, size_t(m_coverage->GetLumaSize()));

  const RuleFunctions& r = functionsOf(rule);
  const WarpJob job{sourceRows,
                    m_holeMask->Rows(0),
                    m_warpedDepth->Rows(0),
                    m_coverage->Rows(0),
                    m_forward,
                    m_forwardLanes,
                    m_forwardQuads,
                    m_sampleColumns.data(),
                    m_sampleRows.data(),
                    m_width,
                    m_height,
                    m_unitDenominator,
                    m_positionsFit,
                    simd::UseAvx2()};
  (direction == ScanDirection::LeftToRight ? r.leftToRight : r.rightToLeft)(job);

  const uint8_t* coverage = m_coverage->GetBuffer();
  uint8_t* holes = m_holeMask->GetBuffer();
  const size_t count = size_t(m_holeMask->GetLumaSize());
  for (size_t i = 0; i < count; ++i) holes[i] = uint8_t(~coverage[i]);
  return true;
}

bool CameraPairWarper::xTransportMask(const uint8_t* const* sourceRows, ScanDirection direction) {
  if (sourceRows == nullptr) return false;
  // A position takes the first non-zero mask sample that lands on it in scan
  // order. Source pixels whose mask is 0 would only write 0 onto 0, so only
  // the marked ones are mapped; eight unmarked columns are passed at a time.
  // Where p2 is exactly 1, eight columns with a mark among them are mapped
  // together by the forward warp's vector mapping, then written in scan order.
  const int width = m_width;
  const int height = m_height;
  std::memset(m_warpedDepth->GetBuffer(), 0, size_t(m_warpedDepth->GetLumaSize()));
  uint8_t** target = m_warpedDepth->Rows(0);
  uint8_t** mask = m_holeMask->Rows(0);
  int* columns = m_sampleColumns.data();
  int* rows = m_sampleRows.data();
  const bool leftToRight = direction == ScanDirection::LeftToRight;
  const UnitQuadsFunction unitQuads = unitQuadsFor(simd::UseAvx2(), m_positionsFit);
  for (int y = 0; y < height; ++y) {
    const uint8_t* maskRow = mask[y];
    const uint8_t* depthRow = sourceRows[y];
    const auto transport = [&](int x) {
      const uint8_t mark = maskRow[x];
      if (mark == 0) return;
      int u = 0, v = 0;
      if (!MapRounded(m_forward[depthRow[x]], x, y, u, v)) return;
      if (u < 0 || u >= width || v < 0 || v >= height || target[v][u] != 0) return;
      target[v][u] = mark;
    };
    // Columns first ... first + 7 (mapped when p2 is 1) in scan order.
    const auto transportEight = [&](int first) {
      if (!m_unitDenominator) {
        for (int k = 0; k < 8; ++k) transport(leftToRight ? first + k : first + 7 - k);
        return;
      }
      unitQuads(m_forwardLanes, depthRow, first, first + 8, y, height, columns, rows);
      for (int k = 0; k < 8; ++k) {
        const int x = leftToRight ? first + k : first + 7 - k;
        const uint8_t mark = maskRow[x];
        const int v = rows[x];
        const int u = columns[x];
        if (mark == 0 || v < 0 || unsigned(u) >= unsigned(width) || target[v][u] != 0) continue;
        target[v][u] = mark;
      }
    };
    if (leftToRight) {
      int x = 0;
      for (; x + 8 <= width; x += 8)
        if (!eightZeros(maskRow + x)) transportEight(x);
      for (; x < width; ++x) transport(x);
    } else {
      int x = width;
      for (; x >= 8; x -= 8)
        if (!eightZeros(maskRow + x - 8)) transportEight(x - 8);
      for (; x > 0; --x) transport(x - 1);
    }
  }
  return true;
}

void CameraPairWarper::xFillDepthHoles(uint8_t* const* depthRows, uint8_t* const* maskRows,
                                       int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* depth = depthRows[y];
    uint8_t* mask = maskRows[y];
    bool open = false;
    int startW = 0;
    uint8_t leftValue = 255;
    auto closeRun = [&](int stopW, uint8_t rightValue) {
      const uint8_t value = leftValue < rightValue ? leftValue : rightValue;
      for (int k = startW; k <= stopW; ++k) {
        depth[k] = value;
        mask[k] = 0;
      }
      open = false;
    };
    for (int x = 0; x < width; ++x) {
      if (!open) {
        // Outside a run only a hole (255) matters: skip eight zero columns at a time.
        while (x + 8 <= width && eightZeros(mask + x)) x += 8;
        if (x >= width) break;
      }
      if (!open && mask[x] == kHole) {
        open = true;
        startW = x;
        leftValue = x == 0 ? 255 : depth[x - 1];
      } else if (open && mask[x] == 0) {
        closeRun(x - 1, depth[x]);
      }
    }
    if (open) closeRun(width - 1, 255);
  }
}

void CameraPairWarper::xFillDepthHoles(CIYuv& depth, CIYuv& holeMask) {
  Check(depth.GetWidth() == holeMask.GetWidth() && depth.GetHeight() == holeMask.GetHeight(), "CameraPairWarper",
        "hole fill of pictures of different sizes");
  if (depth.IsEmpty()) return;
  xFillDepthHoles(depth.Rows(0), holeMask.Rows(0), depth.GetWidth(), depth.GetHeight());
}

void CameraPairWarper::MapPoint(const double* h, double x, double y, double& mappedX,
                                double& mappedY) {
  const double p0 = h[0] * x + h[1] * y + h[2];
  const double p1 = h[3] * x + h[4] * y + h[5];
  const double p2 = h[6] * x + h[7] * y + h[8];
  mappedX = p0 / p2;
  mappedY = p1 / p2;
}

bool CameraPairWarper::RoundPosition(double value, int& position) {
  return TruncatePosition(value + 0.5, position);
}

bool CameraPairWarper::TruncatePosition(double value, int& position) {
  if (!(value > kBelowIntRange && value < kAboveIntRange)) return false;  // also NaN
  position = int(value);
  return true;
}

bool CameraPairWarper::MapRounded(const double* h, int x, int y, int& column, int& row) {
  double mappedX = 0.0, mappedY = 0.0;
  MapPoint(h, x, y, mappedX, mappedY);
  return RoundPosition(mappedX, column) && RoundPosition(mappedY, row);
}

}  // namespace view_synthesis
