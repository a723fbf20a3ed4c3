/*
 * Compares the row scans with plain loops, which end at width when no column matches. Each trial
 * derives row b from row a, so one pair of rows serves the zero, non-zero and difference searches.
 */
#include "viewsynth/RowScan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using view_synthesis::viewsynth::AllZero;
using view_synthesis::viewsynth::NextDifference;
using view_synthesis::viewsynth::NextDifferenceAvx2;
using view_synthesis::viewsynth::NextNonZero;
using view_synthesis::viewsynth::NextZero;

// The scans against a plain column-by-column search on sparse random rows,
// from every start column, for widths around the sixteen-sample blocks.
TEST(RowScan, MatchesAColumnByColumnSearch) {
  std::mt19937 random(3);
  for (int width : {0, 1, 2, 3, 5, 8, 9, 15, 16, 17, 31, 32, 33, 34, 35, 47, 64, 65, 66, 67}) {
    for (int trial = 0; trial < 20; ++trial) {
      // Trial 0: all zero and equal; later trials ever denser changes.
      std::vector<uint8_t> a(size_t(width) + 1, 0), b(size_t(width) + 1, 0);
      for (int x = 0; x < width; ++x) {
        if (trial > 0 && int(random() % 97) < trial) a[size_t(x)] = uint8_t(1 + random() % 255);
        // XOR with a non-zero value always changes the sample, for example 5 ^ 3 = 6, so a column
        // chosen here really differs; the others are copied from a.
        if (trial > 0 && int(random() % 97) < trial) b[size_t(x)] = a[size_t(x)] ^ uint8_t(1 + random() % 255);
        else b[size_t(x)] = a[size_t(x)];
      }
      bool zero = true;
      for (int x = 0; x < width; ++x) zero = zero && a[size_t(x)] == 0;
      ASSERT_EQ(AllZero(a.data(), width), zero) << width << " trial " << trial;
      // Starting at from == width is an empty search and must return width. The extra element in
      // each vector gives even width 0 a real element to point at.
      for (int from = 0; from <= width; ++from) {
        int nonZero = from, differ = from;
        while (nonZero < width && a[size_t(nonZero)] == 0) ++nonZero;
        while (differ < width && a[size_t(differ)] == b[size_t(differ)]) ++differ;
        ASSERT_EQ(NextNonZero(a.data(), from, width), nonZero) << width << " trial " << trial << " from " << from;
        // The zero search on the row and on its dense complement.
        int zeroAt = from, setAt = from;
        while (zeroAt < width && a[size_t(zeroAt)] != 0) ++zeroAt;
        while (setAt < width && a[size_t(setAt)] == 0) ++setAt;
        std::vector<uint8_t> complement(a.size());
        // Zeros and non-zeros trade places; 1 + x % 255 stays within 1 ... 255, so the cast cannot
        // wrap it to zero. The first zero here is thus the first non-zero of a.
        for (size_t x = 0; x < a.size(); ++x) complement[x] = a[x] == 0 ? uint8_t(1 + x % 255) : 0;
        ASSERT_EQ(NextZero(a.data(), from, width), zeroAt) << width << " trial " << trial << " from " << from;
        ASSERT_EQ(NextZero(complement.data(), from, width), setAt) << width << " trial " << trial << " from " << from;
        ASSERT_EQ(NextDifference(a.data(), b.data(), from, width), differ)
            << width << " trial " << trial << " from " << from;
        // The direct call needs this check, since AVX2 instructions fault on a CPU without them.
        if (view_synthesis::simd::CpuHasAvx2()) {
          ASSERT_EQ(NextDifferenceAvx2(a.data(), b.data(), from, width), differ)
              << width << " trial " << trial << " from " << from;
        }
      }
    }
  }
}

}  // namespace
