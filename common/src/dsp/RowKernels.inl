#pragma once
// The row scans, splits and row filters, once for every vector type V
// (Vectors.h): included by each vector set's kernel file, inside its target
// region. Blocks of V::kLanes samples, the columns short of a block sample by
// sample with the reference's rules.
#include <cstring>

#include "ScalarRules.h"
#include "Vectors.h"

namespace view_synthesis::dsp {
namespace {

template <class V>
struct Scans {
  using Bytes = typename V::Bytes;
  static constexpr int kLanes = V::kLanes;

  // The first lane of a block where keep is 0, or kLanes.
  static int firstUnset(Bytes keep) {
    const typename V::Mask other = ~V::MoveMask(keep) & V::kAllLanes;
    return other != 0 ? LowestLane(other) : kLanes;
  }

  static int nextDifference(const uint8_t* a, const uint8_t* b, int x, int width) {
    for (; x + kLanes <= width; x += kLanes) {
      const int lane = firstUnset(V::Equal(V::Load(a + x), V::Load(b + x)));
      if (lane < kLanes) return x + lane;
    }
    while (x < width && a[x] == b[x]) ++x;
    return x;
  }

  static int nextOther(const uint8_t* row, int x, int width, uint8_t value) {
    const Bytes level = V::Splat(value);
    for (; x + kLanes <= width; x += kLanes) {
      const int lane = firstUnset(V::Equal(V::Load(row + x), level));
      if (lane < kLanes) return x + lane;
    }
    while (x < width && row[x] == value) ++x;
    return x;
  }

  static int nextNonZero(const uint8_t* row, int x, int width) { return nextOther(row, x, width, 0); }

  static int nextZero(const uint8_t* row, int x, int width) {
    for (; x + kLanes <= width; x += kLanes) {
      const typename V::Mask zero = V::MoveMask(V::Equal(V::Load(row + x), V::Zero()));
      if (zero != 0) return x + LowestLane(zero);
    }
    while (x < width && row[x] != 0) ++x;
    return x;
  }
};

template <class V>
struct Splits {
  static constexpr int kLanes = V::kLanes;

  static void evenColumns(const uint8_t* row, int count, uint8_t* even, uint8_t* odd) {
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
      const auto a = V::Load(row + 2 * k);
      const auto b = V::Load(row + 2 * k + kLanes);
      V::Store(even + k, V::EvenBytes(a, b));
      if (odd) V::Store(odd + k, V::OddBytes(a, b));
    }
    for (; k < count; ++k) {
      even[k] = row[2 * k];
      if (odd) odd[k] = row[2 * k + 1];
    }
  }

  static void doubleSamples(const uint8_t* row, int count, uint8_t* out) {
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
      const auto v = V::Load(row + k);
      V::Store(out + 2 * k, V::ZipLow(v, v));
      V::Store(out + 2 * k + kLanes, V::ZipHigh(v, v));
    }
    for (; k < count; ++k) out[2 * k] = out[2 * k + 1] = row[k];
  }
};

template <class V>
struct RowFilters {
  using Bytes = typename V::Bytes;
  static constexpr int kLanes = V::kLanes;

  // Blocks of kLanes windows: only windows with |s1 - s6| > T can change a
  // sample (the usual block has none), and those run one by one in order,
  // so that a later window's write wins as in the reference.
  static void sharpenDepthEdges(const uint8_t* in, uint8_t* out, int width, int threshold) {
    if (width > 0) std::memcpy(out, in, size_t(width));
    int x = 0;
    if (threshold >= 0 && threshold < 255) {
      const Bytes limit = V::Splat(threshold);
      for (; x + kLanes - 1 + 7 < width; x += kLanes) {
        const Bytes a = V::Load(in + x + 1);
        const Bytes b = V::Load(in + x + 6);
        const Bytes difference = V::Or(V::SubSat(a, b), V::SubSat(b, a));
        const typename V::Mask candidates = ~V::MoveMask(V::Equal(V::SubSat(difference, limit), V::Zero())) & V::kAllLanes;
        for (typename V::Mask bits = candidates; bits != 0; bits &= bits - 1)
          sharpenWindow(in, out, x + LowestLane(bits), threshold);
      }
    }
    for (; x + 7 < width; ++x) sharpenWindow(in, out, x, threshold);
  }

  // Each block is read before it is written: out may be row.
  static void selectMasked(const uint8_t* mask, const uint8_t* row, uint8_t fill, uint8_t* out, int width) {
    const Bytes background = V::Splat(fill);
    int x = 0;
    for (; x + kLanes <= width; x += kLanes) {
      const Bytes unmasked = V::Equal(V::Load(mask + x), V::Zero());
      V::Store(out + x, V::Select(unmasked, background, V::Load(row + x)));
    }
    for (; x < width; ++x) out[x] = mask[x] != 0 ? row[x] : fill;
  }

  // A block rewrites the odd target columns it covers with their own bytes,
  // so it runs only while those lie in the row.
  static void spreadAverage(const uint8_t* a, const uint8_t* b, int count, int targetWidth, uint8_t* upper,
                            uint8_t* lower) {
    const Bytes odd = V::Splat16(int16_t(0xFF00));
    auto spread = [&](Bytes even, uint8_t* row) {
      V::Store(row, V::Or(V::And(V::Load(row), odd), V::ZipLow(even, V::Zero())));
      V::Store(row + kLanes, V::Or(V::And(V::Load(row + kLanes), odd), V::ZipHigh(even, V::Zero())));
    };
    int x = 0;
    for (; x + kLanes <= count && 2 * (x + kLanes) <= targetWidth; x += kLanes) {
      const Bytes va = V::Load(a + x);
      spread(va, upper + 2 * x);
      if (lower) spread(V::Avg(va, V::Load(b + x)), lower + 2 * x);
    }
    for (; x < count; ++x) {
      upper[2 * x] = a[x];
      if (lower) lower[2 * x] = uint8_t(average(a[x], b[x]));
    }
  }

  // Blocks while their right-hand partners (up to x + kLanes + 1) lie in the row.
  static void fillOddAverage(const uint8_t* row, int width, uint8_t* out) {
    if (width <= 0) return;
    const Bytes even = V::Splat16(0x00FF);
    int x = 0;
    for (; x + kLanes + 2 <= width; x += kLanes) {
      const Bytes here = V::Load(row + x);
      const Bytes between = V::EvenToOdd(V::Avg(here, V::Load(row + x + 2)));
      V::Store(out + x, V::Or(V::And(here, even), between));
    }
    const int lastEven = (width - 1) & ~1;
    for (; x < lastEven; x += 2) {
      out[x] = row[x];
      out[x + 1] = uint8_t(average(row[x], row[x + 2]));
    }
    out[lastEven] = row[lastEven];
    if (lastEven + 1 < width) out[lastEven + 1] = row[lastEven];
  }

  // 0xFF where a < b (unsigned).
  static Bytes lessThan(Bytes a, Bytes b) { return V::Xor(V::Equal(V::SubSat(b, a), V::Zero()), V::Splat(-1)); }

  // blendAcross on the lanes where mask is set.
  static void blendAcross(Bytes mask, Bytes& onStep, Bytes& near, Bytes& far) {
    const Bytes nearBlended = V::Avg(onStep, near);
    const Bytes onStepBlended = V::Avg(onStep, nearBlended);
    far = V::Select(mask, V::Avg(nearBlended, far), far);
    near = V::Select(mask, nearBlended, near);
    onStep = V::Select(mask, onStepBlended, onStep);
  }

  // Each column on its own: kLanes columns at once.
  static void blendDown(const uint8_t* above, const uint8_t* g, const uint8_t* below, uint8_t* const rows[5],
                        int count) {
    int x = 0;
    for (; x + kLanes <= count; x += kLanes) {
      const Bytes here = V::Load(g + x);
      const Bytes stepAbove = lessThan(V::Load(above + x), here);
      const Bytes stepBelow = lessThan(V::Load(below + x), here);
      if (V::MoveMask(V::Or(stepAbove, stepBelow)) == 0) continue;
      Bytes p[5];
      for (int r = 0; r < 5; ++r) p[r] = V::Load(rows[r] + x);
      blendAcross(stepAbove, p[2], p[1], p[0]);
      blendAcross(stepBelow, p[2], p[3], p[4]);
      for (int r = 0; r < 5; ++r) V::Store(rows[r] + x, p[r]);
    }
    for (; x < count; ++x) blendDownAt(above, g, below, rows, x);
  }

  // Along the row each blend sees the one before it, so the positions run one
  // by one; those with a smaller guide neighbour are found kLanes at a time.
  static void blendAlong(const uint8_t* g, int guideWidth, uint8_t* p, int end) {
    const int lastGuideColumn = guideWidth - 1;
    int x = 2;
    for (; x + kLanes <= end && x + kLanes + 1 <= guideWidth; x += kLanes) {
      const Bytes here = V::Load(g + x);
      const Bytes step = V::Or(lessThan(V::Load(g + x - 1), here), lessThan(V::Load(g + x + 1), here));
      for (typename V::Mask bits = V::MoveMask(step); bits != 0; bits &= bits - 1)
        blendAlongAt(g, lastGuideColumn, p, x + LowestLane(bits));
    }
    for (; x < end; ++x) blendAlongAt(g, lastGuideColumn, p, x);
  }
};

}  // namespace
}  // namespace view_synthesis::dsp
