#include "depthpack/DepthMergeRules.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/Simd.h"

namespace view_synthesis::depthpack {

namespace {

// The 5 x 5 window: 25 samples, the median is the 13th smallest.
constexpr int kWindow = 25;
constexpr int kMedianRank = kWindow / 2;
constexpr int kLanes = 16;

struct Comparator {
  int low, high;
};

// Batcher's odd-even merge sort of n values, comparators touching an index
// beyond n dropped (they would meet only the padding above the last value).
template <class Visit>
constexpr void forEachComparator(int n, Visit visit) {
  for (int p = 1; p < n; p *= 2)
    for (int k = p; k >= 1; k /= 2)
      for (int j = k % p; j + k < n; j += 2 * k)
        for (int i = 0; i < k && i + j + k < n; ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) visit(i + j, i + j + k);
}

constexpr int comparatorCount(int n) {
  int count = 0;
  forEachComparator(n, [&count](int, int) { ++count; });
  return count;
}

template <int N>
constexpr std::array<Comparator, comparatorCount(N)> sortingNetwork() {
  std::array<Comparator, comparatorCount(N)> network{};
  int next = 0;
  forEachComparator(N, [&](int low, int high) { network[size_t(next++)] = {low, high}; });
  return network;
}

constexpr auto kWindowNetwork = sortingNetwork<kWindow>();

inline void compareExchange(__m128i& low, __m128i& high) {
  const __m128i smaller = _mm_min_epu8(low, high);
  high = _mm_max_epu8(low, high);
  low = smaller;
}

// Sorts the 25 lanes' windows as far as the median needs (the compiler drops
// the rest) and returns the median of each lane.
template <size_t... I>
inline __m128i medianOfWindows(__m128i (&v)[kWindow], std::index_sequence<I...>) {
  (compareExchange(v[kWindowNetwork[I].low], v[kWindowNetwork[I].high]), ...);
  return v[kMedianRank];
}

// The samples of one row at the window positions of the even columns:
// even[m] = row[2m - 2], odd[m] = row[2m - 1] (indices clamped to the row),
// m = 0 .. K + 1 for K even columns. The window of column 2k is then even[k],
// odd[k], even[k + 1], odd[k + 1], even[k + 2].
void splitRow(const uint8_t* row, int width, uint8_t* even, uint8_t* odd) {
  const int columns = (width + 1) / 2;
  auto at = [&](int x) { return row[std::min(std::max(x, 0), width - 1)]; };
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  int m = 0;
  even[m] = at(-2);
  odd[m] = at(-1);
  for (m = 1; 2 * (m - 1) + 2 * kLanes <= width; m += kLanes) {
    const uint8_t* p = row + 2 * (m - 1);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kLanes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even + m),
                     _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + m),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
  for (; m <= columns + 1; ++m) {
    even[m] = at(2 * m - 2);
    odd[m] = at(2 * m - 1);
  }
}

// One output row from the split rows of its window (rows y-2 .. y+2).
void medianRow(const std::array<const uint8_t*, 5>& even, const std::array<const uint8_t*, 5>& odd, int columns,
               uint8_t* out) {
  auto single = [&](int k) {
    uint8_t window[kWindow];
    for (int r = 0; r < 5; ++r) {
      const uint8_t five[5] = {even[r][k], odd[r][k], even[r][k + 1], odd[r][k + 1], even[r][k + 2]};
      std::memcpy(window + 5 * r, five, 5);
    }
    std::nth_element(window, window + kMedianRank, window + kWindow);
    out[2 * k] = window[kMedianRank];
  };
  if (columns < kLanes) {
    for (int k = 0; k < columns; ++k) single(k);
    return;
  }
  // Blocks of 16 columns; the last block ends at the last column (it may
  // cover columns already done, with the same result).
  for (int k0 = 0;; k0 += kLanes) {
    if (k0 > columns - kLanes) k0 = columns - kLanes;
    __m128i v[kWindow];
    for (int r = 0; r < 5; ++r) {
      auto load = [&](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
      v[5 * r] = load(even[r] + k0);
      v[5 * r + 1] = load(odd[r] + k0);
      v[5 * r + 2] = load(even[r] + k0 + 1);
      v[5 * r + 3] = load(odd[r] + k0 + 1);
      v[5 * r + 4] = load(even[r] + k0 + 2);
    }
    alignas(16) uint8_t median[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(median),
                    medianOfWindows(v, std::make_index_sequence<kWindowNetwork.size()>()));
    for (int i = 0; i < kLanes; ++i) out[2 * (k0 + i)] = median[i];
    if (k0 == columns - kLanes) return;
  }
}

}  // namespace

void medianOfThreeRow(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const uint8_t lo = std::min(a[x], b[x]);
    const uint8_t hi = std::max(a[x], b[x]);
    out[x] = std::max(lo, std::min(hi, c[x]));
  }
}

void meanOfTwoRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    const int sum = a[x] + b[x];
    const int half = sum >> 1;
    // An odd sum is a .5 case: OpenCV's rounding takes the even neighbour.
    out[x] = uint8_t(half + (sum & half & 1));
  }
}

void sharpenDepthEdgesRow(const uint8_t* in, uint8_t* out, int width, int threshold) {
  if (width > 0) std::memcpy(out, in, size_t(width));
  auto window = [&](int x) {
    const uint8_t* s = in + x;
    // Most windows hold no edge: test that first (the tests have no side effects).
    if (std::abs(s[1] - s[6]) > threshold && std::abs(s[0] - s[2]) < threshold &&
        std::abs(s[5] - s[7]) < threshold) {
      out[x + 3] = std::abs(s[3] - s[5]) < std::abs(s[2] - s[3]) ? s[5] : s[2];
      out[x + 4] = std::abs(s[4] - s[5]) < std::abs(s[2] - s[4]) ? s[5] : s[2];
    }
  };
  int x = 0;
  if (threshold >= 0 && threshold < 255) {
    // Sixteen windows at a time: where none has |s1 - s6| > T (the usual
    // case) the block is skipped, else its windows run one by one in order.
    const __m128i limit = _mm_set1_epi8(char(threshold));
    for (; x + kLanes - 1 + 7 < width; x += kLanes) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 1));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 6));
      const __m128i difference = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
      const __m128i above = _mm_subs_epu8(difference, limit);
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, _mm_setzero_si128())) == 0xFFFF) continue;
      for (int i = 0; i < kLanes; ++i) window(x + i);
    }
  }
  for (; x + 7 < width; ++x) window(x);
}

void medianOf5x5AtEvenColumns(const uint8_t* const* rows, int width, int height, int rowStep, uint8_t* const* out) {
  if (width <= 0 || height <= 0 || rowStep <= 0) return;
  const int columns = (width + 1) / 2;
  const int outputRows = (height + rowStep - 1) / rowStep;
  const size_t split = size_t(columns) + 2;
  tbb::parallel_for(tbb::blocked_range<int>(0, outputRows, 16), [&](const tbb::blocked_range<int>& range) {
    // Each row of a window split once per output row: five rows of even and odd samples.
    std::vector<uint8_t> scratch(10 * split);
    for (int j = range.begin(); j < range.end(); ++j) {
      const int y = j * rowStep;
      std::array<const uint8_t*, 5> even{}, odd{};
      for (int r = 0; r < 5; ++r) {
        const int source = std::min(std::max(y - 2 + r, 0), height - 1);
        uint8_t* e = scratch.data() + size_t(2 * r) * split;
        uint8_t* o = e + split;
        splitRow(rows[source], width, e, o);
        even[size_t(r)] = e;
        odd[size_t(r)] = o;
      }
      medianRow(even, odd, columns, out[y]);
    }
  });
}

}  // namespace view_synthesis::depthpack
