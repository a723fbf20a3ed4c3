/*
 * Runs a reference function and a faster kernel on the same generated inputs and reports the first
 * difference as a text, with an empty string meaning agreement. The type of the function pointers
 * selects the check() overload. The two backward overloads and the two fetch overloads only adapt
 * their argument lists in a lambda, while checkBackward and checkFetch hold the loops and
 * comparisons. Inputs come from RandomTable and FetchCase, and outputs go to buffers with known
 * contents around or beneath them, so stray writes show up too. All draws share one generator, so
 * adding or removing a draw changes every later case.
 */
#pragma once

// check() overloads of the mapping and fetch kernels (see DspChecks.h): random
// homography tables of the geometries the warps meet, random positions.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DspChecks.h"

namespace testsupport {

// Shifts (p2 exactly 1), shifts with levels of NaN (zero near), a turn and
// tilt (p2 varies along the row), positions past the int range, and a
// constant w of 2 (h6 = h7 = 0).
enum class Geometry { Shift, ShiftWithNaN, Perspective, Huge, ConstantW };
constexpr Geometry kGeometries[] = {Geometry::Shift, Geometry::ShiftWithNaN, Geometry::Perspective, Geometry::Huge,
                                    Geometry::ConstantW};

// Builds one 3 x 3 matrix per level, row by row, and then fills the table from all of them at
// once. Each level starts as a shift, which the geometry then overrides in whole or in part.
inline std::unique_ptr<HomographyTable> RandomTable(Geometry g, int width, int height, std::mt19937& random) {
  std::uniform_real_distribution<double> jitter(-0.02, 0.02);
  std::vector<std::array<double, 9>> h(kMappingLevels);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int level = 0; level < kMappingLevels; ++level) {
    // The sine moves slowly from level to level and the jitter adds up to 1, so the shift stays
    // within about 4 columns either way.
    const double shift = 3.0 * std::sin(level * 0.1) + jitter(random) * 50;
    std::array<double, 9>& m = h[size_t(level)];
    m = {1, 0, shift, 0, 1, jitter(random) * 20, 0, 0, 1};
    // Levels 0, 3, 6 and so on become NaN in all nine entries while the others stay plain shifts,
    // so one row can mix both kinds.
    if (g == Geometry::ShiftWithNaN && level % 3 == 0) m.fill(nan);
    // Odd levels keep a last entry of exactly 1 and even ones lie within 0.02 of it. The terms
    // that vary w along the row and column stay within 0.001.
    if (g == Geometry::Perspective)
      m = {1 + jitter(random), jitter(random), shift, jitter(random), 1 + jitter(random), jitter(random) * 20,
           jitter(random) * 0.05, jitter(random) * 0.05, level % 2 ? 1.0 : 1 + jitter(random)};
    // Odd levels land between 2.94e9 and 3.06e9, above the int maximum of 2147483647; even levels
    // keep the small shift.
    if (g == Geometry::Huge) m[2] = level % 2 ? 3e9 * (1 + jitter(random)) : shift;
    if (g == Geometry::ConstantW) {
      m[8] = 2.0;
      // Doubled because the division by w = 2 halves it again: column x maps to (x + 2 * shift) /
      // 2 = x / 2 + shift.
      m[2] = 2 * shift;
    }
  }
  auto table = std::make_unique<HomographyTable>();
  std::vector<const double*> levels;
  // These pointers refer into h, which got its full size up front and must not grow before the
  // table is filled.
  for (const auto& m : h) levels.push_back(m.data());
  FillHomographyTable(levels.data(), width, height, *table);
  return table;
}

// Ints with guards of a fixed value on both sides.
struct GuardedInts {
  static constexpr int kGuard = 16;
  static constexpr int kGuardValue = 0x5A5A5A5A;
  std::vector<int> values;
  // A count of 0 is fine: only the guards remain. The payload starts at the guard value as well,
  // so an entry that just one side writes differs in the comparison.
  explicit GuardedInts(int count) : values(size_t(count) + 2 * kGuard, kGuardValue) {}
  // Computed on each call rather than stored, so a copied object points into its own buffer.
  int* data() { return values.data() + kGuard; }
};

inline std::string check(MappingKernels::ForwardRow reference, MappingKernels::ForwardRow kernel, std::mt19937& random) {
  for (const Geometry g : kGeometries) {
    for (const int w : RowWidths()) {
      const int height = 5;
      const auto table = RandomTable(g, w, height, random);
      for (const Pattern p : {Pattern::Runs, Pattern::Noise}) {
        const GuardedRows levels(w, 1, random, p);
        for (const int first : {0, 3, 8}) {
          // A start equal to the width still runs: width 3 is tried from 0 and 3, and only 8 is
          // skipped.
          if (first > w) continue;
          for (const int y : {0, 2, 4}) {
            GuardedInts expectedColumns(w), expectedRows(w), actualColumns(w), actualRows(w);
            reference(*table, levels.Rows()[0], first, w, y, height, expectedColumns.data(), expectedRows.data());
            kernel(*table, levels.Rows()[0], first, w, y, height, actualColumns.data(), actualRows.data());
            // Comparing the whole vectors covers the guards and the columns before the start too.
            if (expectedColumns.values != actualColumns.values || expectedRows.values != actualRows.values)
              return caseName(w, 1, p, "geometry " + std::to_string(int(g)) + ", from " + std::to_string(first) +
                                           ", row " + std::to_string(y));
          }
        }
      }
    }
  }
  return "";
}

// The backward mappings: rows compared everywhere, columns and fractions where the row is not -1.
template <class Run>
std::string checkBackward(Run run, std::mt19937& random) {
  for (const Geometry g : kGeometries) {
    for (const int w : RowWidths()) {
      const int height = 5;
      const auto table = RandomTable(g, w, height, random);
      const GuardedRows levels(w, 1, random, Pattern::Runs);
      for (const Pattern maskPattern : {Pattern::Mask, Pattern::Regions}) {
        for (const int y : {0, 2, 4}) {
          const GuardedRows mask(w, 1, random, maskPattern);
          GuardedInts rowsE(w), columnsE(w), rowsA(w), columnsA(w);
          // Eight spare entries follow the row, so index w exists even for width 0. The second
          // vector copies the first and begins identical.
          std::vector<double> fractionE(size_t(w) + 8, -7.0), fractionA(fractionE);
          run(*table, levels.Rows()[0], mask.Rows()[0], w, height, y, rowsE.data(), columnsE.data(), fractionE.data(),
              rowsA.data(), columnsA.data(), fractionA.data());
          if (rowsE.values != rowsA.values) return caseName(w, 1, Pattern::Runs, "rows, geometry " + std::to_string(int(g)));
          for (int x = 0; x < w; ++x) {
            // A row of -1 means no source, and there the two sides may leave different columns and
            // fractions.
            if (rowsE.data()[x] == -1) continue;
            // The fractions are compared by their bits: 0.0 and -0.0 count as different, while
            // identical NaNs count as equal.
            if (columnsE.data()[x] != columnsA.data()[x] ||
                std::memcmp(&fractionE[size_t(x)], &fractionA[size_t(x)], sizeof(double)) != 0)
              return caseName(w, 1, Pattern::Runs, "column " + std::to_string(x) + ", geometry " + std::to_string(int(g)));
          }
          if (fractionA[size_t(w)] != -7.0) return caseName(w, 1, Pattern::Runs, "wrote past the fractions");
        }
      }
    }
  }
  return "";
}

inline std::string check(MappingKernels::BackwardRow reference, MappingKernels::BackwardRow kernel, std::mt19937& random) {
  return checkBackward([&](const HomographyTable& t, const uint8_t* levels, const uint8_t*, int w, int h, int y, int* re,
                           int* ce, double* fe, int* ra, int* ca, double* fa) {
    reference(t, levels, w, h, y, re, ce, fe);
    kernel(t, levels, w, h, y, ra, ca, fa);
  }, random);
}

inline std::string check(MappingKernels::BackwardMasked reference, MappingKernels::BackwardMasked kernel,
                         std::mt19937& random) {
  return checkBackward([&](const HomographyTable& t, const uint8_t* levels, const uint8_t* mask, int w, int h, int y,
                           int* re, int* ce, double* fe, int* ra, int* ca, double* fa) {
    reference(t, levels, mask, w, h, y, re, ce, fe, nullptr);
    kernel(t, levels, mask, w, h, y, ra, ca, fa, nullptr);
  }, random);
}

inline std::string check(bool (*reference)(const double*, int, int, double, double, double),
                         bool (*kernel)(const double*, int, int, double, double, double), std::mt19937& random) {
  for (const Geometry g : kGeometries) {
    // Widths start at 1 because the start column is drawn modulo the width.
    for (const int w : {1, 2, 17, 64, 300}) {
      const auto table = RandomTable(g, w, 40, random);
      for (int trial = 0; trial < 200; ++trial) {
        const int a = int(random() % unsigned(w));
        // The end may lie up to 39 columns past the start and so beyond the row: width 1 gives a =
        // 0 and b up to 39.
        const int b = a + int(random() % 40);
        const double y = double(random() % 40);
        const double* h = table->h[random() % kMappingLevels];
        if (reference(h, a, b, y, w - 0.75, 39.25) != kernel(h, a, b, y, w - 0.75, 39.25))
          return caseName(w, 40, Pattern::Noise, "stretch " + std::to_string(a) + " ... " + std::to_string(b));
      }
    }
  }
  return "";
}

// How the positions of a fetch case lie: anywhere, or as a mapping of a
// shift gives them (runs of neighbouring columns on one row, up to the last
// column, a few holes and edges).
enum class Positions { Random, Neighbours };

// A texture of W x H (planes and packed rows), positions, edges and holes.
struct FetchCase {
  GuardedRows planes;
  std::vector<uint8_t> packedSamples;
  std::vector<const uint8_t*> packed;
  GuardedInts sourceRow, sourceColumn;
  std::vector<double> fraction;
  GuardedRows edges;

  FetchCase(int w, int h, std::mt19937& random, Positions positions = Positions::Random)
      : planes(w, 3 * h, random, Pattern::Noise), sourceRow(w), sourceColumn(w), fraction(size_t(w)),
        edges(w, 1, random, Pattern::Noise) {
    // Four bytes a pixel and one pixel more than the width: a width of 2 gives 12 bytes a row.
    const size_t stride = 4 * (size_t(w) + 1);
    packedSamples.resize(stride * size_t(h) + 8);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = packedSamples.data() + stride * size_t(y);
      for (int x = 0; x <= w; ++x) {
        // The extra pixel repeats the last column, so reading a pixel and its right neighbour
        // stays inside the row: at width 5, pixel 5 copies column 4.
        const int c = x < w ? x : w - 1;
        for (int p = 0; p < 3; ++p) row[4 * x + p] = planes.Rows()[p * h + y][c];
        row[4 * x + 3] = 0;
      }
      // The buffer must not be resized after this. A copy of the whole case would keep pointers
      // into the original's samples.
      packed.push_back(row);
    }
    std::uniform_real_distribution<double> fractions(-0.999, 0.999);
    int row = 0, column = 0;
    for (int x = 0; x < w; ++x) {
      if (positions == Positions::Random) {
        sourceRow.data()[x] = random() % 5 == 0 ? -1 : int(random() % unsigned(h));
        sourceColumn.data()[x] = int(random() % unsigned(w));
        edges.Row(0)[x] = random() % 7 == 0 ? 1 : 0;
      } else {
        // A new run now and then, often one that reaches the last column.
        if (x == 0 || random() % 19 == 0 || column >= w) {
          row = int(random() % unsigned(h));
          // Half of the runs start within the last 12 columns, 52 to 63 at width 64, and narrow
          // rows clamp to 0. Restarting once the column reaches the width keeps every position in
          // range.
          column = random() % 2 ? int(random() % unsigned(w)) : std::max(0, w - 1 - int(random() % 12));
        }
        // A hole replaces only this pixel's row; the run continues behind it with the next column.
        sourceRow.data()[x] = random() % 41 == 0 ? -1 : row;
        sourceColumn.data()[x] = column++;
        edges.Row(0)[x] = random() % 43 == 0 ? 1 : 0;
      }
      fraction[size_t(x)] = fractions(random);
    }
  }

  // The initializer goes by position, so its order must follow the fields of FetchRow. The result
  // points into this case, which has to outlive it.
  FetchRow Row(int h, uint8_t* colour, uint8_t* coverage, bool withPacked) {
    return {planes.Rows(),       planes.Rows() + h,     planes.Rows() + 2 * h, sourceRow.data(),
            sourceColumn.data(), fraction.data(),        edges.Rows()[0],       planes.Width(),
            colour,              coverage,               withPacked ? packed.data() : nullptr};
  }
};

template <class Run>
std::string checkFetch(Run run, std::mt19937& random) {
  for (const int w : RowWidths()) {
    // Width 0 would make the draws modulo the width divide by zero.
    if (w == 0) continue;
    const int h = 3;
    for (const Positions positions : {Positions::Random, Positions::Neighbours}) {
      FetchCase c(w, h, random, positions);
      // Holes of the residual warp are regions; scattered marks as well.
      const GuardedRows mask(w, 1, random, positions == Positions::Random ? Pattern::Mask : Pattern::Regions);
      for (const bool withPacked : {true, false}) {
        // Row 0 takes the colour, three bytes a pixel, and row 1 the coverage, which needs only
        // the first third.
        GuardedRows expected(3 * w, 2, random, Pattern::Noise);
        // Both sides start from the same noise, so a pixel that only one of them writes will most
        // likely differ.
        GuardedRows actual(expected);
        run(c.Row(h, expected.Row(0), expected.Row(1), withPacked), c.Row(h, actual.Row(0), actual.Row(1), withPacked),
            mask.Rows()[0]);
        const std::string failure =
            compare(expected, actual,
                    caseName(w, h, Pattern::Noise,
                             std::string(withPacked ? "packed" : "planes") +
                                 (positions == Positions::Random ? ", random positions" : ", neighbouring positions")));
        if (!failure.empty()) return failure;
      }
    }
  }
  return "";
}

inline std::string check(void (*reference)(const FetchRow&), void (*kernel)(const FetchRow&), std::mt19937& random) {
  return checkFetch([&](const FetchRow& e, const FetchRow& a, const uint8_t*) { reference(e), kernel(a); }, random);
}

inline std::string check(void (*reference)(const FetchRow&, const uint8_t*), void (*kernel)(const FetchRow&, const uint8_t*),
                         std::mt19937& random) {
  return checkFetch([&](const FetchRow& e, const FetchRow& a, const uint8_t* mask) { reference(e, mask), kernel(a, mask); },
                    random);
}

}  // namespace testsupport
