// The window filters, once for every vector type V (Vectors.h): included by
// each vector set's kernel file, inside its target region.
#include <vector>

#include "RowKernels.inl"
#include "ScalarRules.h"
#include "SortingNetwork.h"

namespace view_synthesis::dsp {
namespace {

template <class V>
struct WindowFilters {
  using Bytes = typename V::Bytes;
  static constexpr int kLanes = V::kLanes;

  static Bytes vmin(Bytes a, Bytes b) { return V::Min(a, b); }
  static Bytes vmax(Bytes a, Bytes b) { return V::Max(a, b); }

  // The median (Max false) or the maximum of the 3 x 3 window at column x of
  // three rows: one vector of columns x ... x + kLanes - 1, or, with Scalar
  // bytes, one column with the border repeated.
  template <bool kMax>
  static uint8_t pixel3(const uint8_t* const rows[3], int x, int width) {
    const int left = x > 0 ? x - 1 : 0;
    const int right = x + 1 < width ? x + 1 : width - 1;
    uint8_t p[9];
    for (int r = 0; r < 3; ++r) {
      p[3 * r] = rows[r][left];
      p[3 * r + 1] = rows[r][x];
      p[3 * r + 2] = rows[r][right];
    }
    if (kMax) {
      uint8_t m = p[0];
      for (int i = 1; i < 9; ++i) m = maxByte(m, p[i]);
      return m;
    }
    return MedianOf(p, minByte, maxByte);
  }

  template <bool kMax>
  static void block3(const uint8_t* const rows[3], uint8_t* target, int x) {
    Bytes p[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) p[3 * r + c] = V::Load(rows[r] + x - 1 + c);
    if (kMax) {
      Bytes m = p[0];
      for (int i = 1; i < 9; ++i) m = V::Max(m, p[i]);
      V::Store(target + x, m);
      return;
    }
    V::Store(target + x, MedianOf(p, vmin, vmax));
  }

  template <bool kMax>
  static void plane3(const uint8_t* const* source, uint8_t* const* target, int width, int height, int firstRow,
                     int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const uint8_t* const rows[3] = {source[y > 0 ? y - 1 : 0], source[y], source[y + 1 < height ? y + 1 : height - 1]};
      uint8_t* out = target[y];
      out[0] = pixel3<kMax>(rows, 0, width);
      int x = 1;
      // Blocks while every load lies inside the row; the columns short of a
      // block are done by one more block overlapping the last (it writes the
      // same values again where they overlap).
      for (; x + kLanes + 1 <= width; x += kLanes) block3<kMax>(rows, out, x);
      if (x < width - 1 && width >= kLanes + 2) {
        block3<kMax>(rows, out, width - 1 - kLanes);
        x = width - 1;
      }
      for (; x < width; ++x) out[x] = pixel3<kMax>(rows, x, width);
    }
  }

  static void median3x3(const uint8_t* const* s, uint8_t* const* t, int w, int h, int first, int end) {
    plane3<false>(s, t, w, h, first, end);
  }
  static void max3x3(const uint8_t* const* s, uint8_t* const* t, int w, int h, int first, int end) {
    plane3<true>(s, t, w, h, first, end);
  }

  static uint8_t pixel5(const uint8_t* const rows[5], int x, int width) {
    uint8_t p[25];
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c) p[5 * r + c] = rows[r][clampIndex(x - 2 + c, width)];
    return MedianOf(p, minByte, maxByte);
  }

  static void block5(const uint8_t* const rows[5], uint8_t* target, int x) {
    Bytes p[25];
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c) p[5 * r + c] = V::Load(rows[r] + x - 2 + c);
    V::Store(target + x, MedianOf(p, vmin, vmax));
  }

  static void median5x5(const uint8_t* const* source, uint8_t* const* target, int width, int height, int firstRow,
                        int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const uint8_t* rows[5];
      for (int r = 0; r < 5; ++r) rows[r] = source[clampIndex(y - 2 + r, height)];
      uint8_t* out = target[y];
      int x = 0;
      for (; x < 2 && x < width; ++x) out[x] = pixel5(rows, x, width);
      for (; x + kLanes + 2 <= width; x += kLanes) block5(rows, out, x);
      if (x < width - 2 && width >= kLanes + 4) {
        block5(rows, out, width - 2 - kLanes);
        x = width - 2;
      }
      for (; x < width; ++x) out[x] = pixel5(rows, x, width);
    }
  }

  // even[m] = row[2m - 2], odd[m] = row[2m - 1] (clamped to the row), m = 0
  // ... columns + 1: the window of even column 2k is then even[k], odd[k],
  // even[k + 1], odd[k + 1], even[k + 2].
  static void splitRow(const uint8_t* row, int width, int columns, uint8_t* even, uint8_t* odd) {
    even[0] = row[0];
    odd[0] = row[0];
    // m = 1 ... pairs read columns 0 ... 2 pairs - 1, all inside the row.
    const int pairs = width / 2;
    Splits<V>::evenColumns(row, pairs, even + 1, odd + 1);
    for (int m = pairs + 1; m <= columns + 1; ++m) {
      even[m] = row[clampIndex(2 * m - 2, width)];
      odd[m] = row[clampIndex(2 * m - 1, width)];
    }
  }

  // One output row of even columns from the split rows of its window.
  static void evenMedianRow(const uint8_t* const even[5], const uint8_t* const odd[5], int columns, uint8_t* out) {
    auto single = [&](int k) {
      uint8_t p[25];
      for (int r = 0; r < 5; ++r) {
        const uint8_t five[5] = {even[r][k], odd[r][k], even[r][k + 1], odd[r][k + 1], even[r][k + 2]};
        for (int c = 0; c < 5; ++c) p[5 * r + c] = five[c];
      }
      out[2 * k] = MedianOf(p, minByte, maxByte);
    };
    if (columns < kLanes) {
      for (int k = 0; k < columns; ++k) single(k);
      return;
    }
    // Blocks of kLanes columns; the last block ends at the last column (it may
    // cover columns already done, with the same result).
    for (int k0 = 0;; k0 += kLanes) {
      if (k0 > columns - kLanes) k0 = columns - kLanes;
      Bytes p[25];
      for (int r = 0; r < 5; ++r) {
        p[5 * r] = V::Load(even[r] + k0);
        p[5 * r + 1] = V::Load(odd[r] + k0);
        p[5 * r + 2] = V::Load(even[r] + k0 + 1);
        p[5 * r + 3] = V::Load(odd[r] + k0 + 1);
        p[5 * r + 4] = V::Load(even[r] + k0 + 2);
      }
      alignas(64) uint8_t median[kLanes];
      V::Store(median, MedianOf(p, vmin, vmax));
      for (int i = 0; i < kLanes; ++i) out[2 * (k0 + i)] = median[i];
      if (k0 == columns - kLanes) return;
    }
  }

  static void median5x5EvenColumns(const uint8_t* const* source, uint8_t* const* target, int width, int height,
                                   int rowStep, int firstRow, int endRow) {
    if (width <= 0 || firstRow >= endRow) return;
    const int columns = (width + 1) / 2;
    const size_t split = size_t(columns) + 2;
    // Each row of a window is split once per output row: five rows of even and odd samples.
    std::vector<uint8_t> scratch(10 * split);
    for (int j = firstRow; j < endRow; ++j) {
      const int y = j * rowStep;
      const uint8_t* even[5];
      const uint8_t* odd[5];
      for (int r = 0; r < 5; ++r) {
        uint8_t* e = scratch.data() + size_t(2 * r) * split;
        uint8_t* o = e + split;
        splitRow(source[clampIndex(y - 2 + r, height)], width, columns, e, o);
        even[r] = e;
        odd[r] = o;
      }
      evenMedianRow(even, odd, columns, target[y]);
    }
  }
};

}  // namespace
}  // namespace view_synthesis::dsp
