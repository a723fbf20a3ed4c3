#pragma once

// The one sorting-network generator of the medians: Batcher's odd-even
// merge sort of n values, cut down at compile time to the comparators that
// the value of one rank depends on (the median of a 3 x 3 window keeps 24
// of 28, of a 5 x 5 window 113 of 140).
#include <array>
#include <cstddef>
#include <utility>

namespace view_synthesis::dsp {
namespace {

struct Comparator {
  int low, high;  // after the exchange: the smaller value at low, the larger at high
};

// Batcher's network for n values; comparators touching an index beyond n are
// dropped (they would meet only the padding above the last value).
template <class Visit>
constexpr void forEachComparator(int n, Visit visit) {
  for (int p = 1; p < n; p *= 2)
    for (int k = p; k >= 1; k /= 2)
      for (int j = k % p; j + k < n; j += 2 * k)
        for (int i = 0; i < k && i + j + k < n; ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) visit(i + j, i + j + k);
}

// The comparators rank's value needs, found backwards from it: a comparator
// that writes a needed place needs both of its inputs.
template <int N>
struct SelectionNetwork {
  Comparator comparators[N * N] = {};
  int count = 0;

  constexpr explicit SelectionNetwork(int rank) {
    Comparator all[N * N] = {};
    int total = 0;
    forEachComparator(N, [&](int low, int high) { all[total++] = {low, high}; });
    bool needed[N] = {};
    needed[rank] = true;
    bool kept[N * N] = {};
    for (int i = total - 1; i >= 0; --i) {
      if (needed[all[i].low] || needed[all[i].high]) {
        kept[i] = true;
        needed[all[i].low] = needed[all[i].high] = true;
      }
    }
    for (int i = 0; i < total; ++i)
      if (kept[i]) comparators[count++] = all[i];
  }
};

template <int N>
constexpr SelectionNetwork<N> kMedianNetwork{N / 2};

template <int Low, int High, class T, class Min, class Max>
inline void exchange(T* v, Min min, Max max) {
  const T smaller = min(v[Low], v[High]);
  v[High] = max(v[Low], v[High]);
  v[Low] = smaller;
}

template <int N, class T, class Min, class Max, std::size_t... I>
inline T medianOf(T (&v)[N], Min min, Max max, std::index_sequence<I...>) {
  (exchange<kMedianNetwork<N>.comparators[I].low, kMedianNetwork<N>.comparators[I].high>(v, min, max), ...);
  return v[N / 2];
}

// Applies the median network of N values to v[0 .. N-1] (of any type, with
// the caller's min and max) and returns the median; v is left partly sorted.
template <int N, class T, class Min, class Max>
inline T MedianOf(T (&v)[N], Min min, Max max) {
  return medianOf<N>(v, min, max, std::make_index_sequence<size_t(kMedianNetwork<N>.count)>());
}

}  // namespace
}  // namespace view_synthesis::dsp
