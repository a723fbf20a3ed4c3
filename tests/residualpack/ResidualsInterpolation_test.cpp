/*
 * Checks the row test that marks pixels 255 or leaves them 0, and the warper that carries such
 * marks into another camera's picture. The row tests go through markRow, which runs
 * MarkUnpredictableRow on a single row: short rows have masks worked by hand, random rows are
 * compared pixel by pixel with referencePixel, a plain restatement of the same rule. The warper
 * tests initialise from a camera pair, fill the depth or the hole mask, run one step and read the
 * resulting planes. The random generators have fixed seeds, so a failing case comes back on the
 * next run.
 */
#include "residualpack/CResidualsInterpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/CameraPairWarper.h"
#include "CameraFixtures.h"

using view_synthesis::CameraPairWarper;
using view_synthesis::CameraRecord;
using view_synthesis::ScanDirection;
using view_synthesis::residualpack::CResidualsInterpolation;
using view_synthesis::residualpack::MarkUnpredictableRow;
using view_synthesis::residualpack::PredictabilityConstants;

namespace {

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// One homography pointer per depth level. The table needs 256 entries because it is indexed
// directly with an 8-bit depth value.
std::vector<const double*> identityLevels() { return std::vector<const double*>(256, kIdentity); }

// The test of one pixel read plainly from its description: search offsets
// maxDisparity, 7/8, ... while positive, positions truncated toward zero,
// then the back-projection through Hb.
uint8_t referencePixel(const std::vector<uint8_t>& row, int x, int y, int width, int height, bool right,
                       const PredictabilityConstants& c, const std::vector<const double*>& hb) {
  // The loop body runs before its condition is tested, so a maxDisparity of 0 or NaN still gets
  // one pass.
  double s = c.maxDisparity;
  int steps = 0;
  do {
    int o = 0;
    // The result is checked before o serves as an index, since the position may be NaN or
    // infinite. Truncation toward zero keeps slightly negative positions inside: x 1 with s 1.75
    // searching left gives -0.75, which is column 0.
    if (CameraPairWarper::TruncatePosition(right ? x + s : x - s, o) && o >= 0 && o < width) {
      const double delta = static_cast<double>(row[o]) - row[x];
      const double e = c.perLevel * delta + c.minDisparity;
      if (delta > 5) {
        // e is the disparity belonging to this level step. With perLevel 0.01, minDisparity 0.5
        // and delta 120 it is 1.7, so a step seen at s 1.5 marks the pixel at once, while one seen
        // at s 2 goes on to the next check.
        if (e > s) return 255;
        int q = 0;
        // The pixel e away must itself be higher by at least 0.4 of delta, 48 levels for a delta
        // of 120. If it is not, the search continues with the next smaller offset.
        if (CameraPairWarper::TruncatePosition(right ? x + e : x - e, q) && q >= 0 && q < width &&
            static_cast<double>(row[q]) - row[x] >= 0.4 * delta) {
          return 255;
        }
      }
    }
    // Subtracting eighths can leave a tiny positive rest and cause one extra pass. The cap of 64
    // ends the loop when maxDisparity is so small that its eighth rounds to 0 and s stops
    // shrinking.
    s = s - c.maxDisparity / 8;
  } while (s > 0 && ++steps < 64);
  int u = 0, r = 0;
  // A pixel that passed the search is still marked if its own level's homography gives no position
  // or one outside the picture.
  if (!CameraPairWarper::MapRounded(hb[row[x]], x, y, u, r) || u < 0 || u >= width || r < 0 || r >= height) {
    return 255;
  }
  return 0;
}

std::vector<uint8_t> markRow(const std::vector<uint8_t>& row, bool right, const PredictabilityConstants& c,
                             const std::vector<const double*>& hb, int height = 1, int y = 0) {
  const int width = static_cast<int>(row.size());
  // 77 is neither 0 nor 255, so a pixel the row test fails to write shows up as a mismatch.
  std::vector<uint8_t> mask(width, 77), scratch(width);
  MarkUnpredictableRow(row.data(), mask.data(), scratch, width, height, y, right, c, hb.data());
  return mask;
}

// Pixel 2 at s 2 sees column 4, delta 120, e 1.7; column 3.7 truncates to 3, also 120 higher, so
// it is marked. Pixel 1 at s 2 sees column 3, but 2.7 truncates to 2, which is level with it, and
// smaller offsets no longer reach the step.
TEST(PredictabilityTest, WorkedRowMarksOnlyThePixelThatSeesTheStepWhenSearchingRight) {
  const std::vector<uint8_t> row = {80, 80, 80, 200, 200};
  const PredictabilityConstants c{2.0, 0.01, 0.5};
  EXPECT_EQ(markRow(row, true, c, identityLevels()), (std::vector<uint8_t>{0, 0, 255, 0, 0}));
}

// Searching left, the high pixels see only lower or equal levels, so delta never exceeds 5.
TEST(PredictabilityTest, WorkedRowMarksNothingWhenSearchingLeft) {
  const std::vector<uint8_t> row = {80, 80, 80, 200, 200};
  const PredictabilityConstants c{2.0, 0.01, 0.5};
  EXPECT_EQ(markRow(row, false, c, identityLevels()), (std::vector<uint8_t>(5, 0)));
}

// With equal levels delta is 0 throughout, which leaves the back-projection as the only source of
// marks. In the shifted case column 9 maps to 12, the first column past a width of 12.
TEST(PredictabilityTest, FlatDepthMarksOnlyWhatMapsOutsideTheSourcePicture) {
  const std::vector<uint8_t> flat(12, 90);
  const PredictabilityConstants c{4.0, 0.02, 1.0};
  EXPECT_EQ(markRow(flat, true, c, identityLevels()), std::vector<uint8_t>(12, 0));
  // Hb shifting three columns to the right: the last three pixels fall outside.
  const double shift[9] = {1, 0, 3, 0, 1, 0, 0, 0, 1};
  const std::vector<const double*> shifted(256, shift);
  EXPECT_EQ(markRow(flat, true, c, shifted),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255}));
}

// At offset 0 each pixel is compared with itself, so even steps of 255 levels give delta 0 and no
// mark.
TEST(PredictabilityTest, ZeroMaximumDisparitySearchesOnceAtTheSamePixel) {
  const std::vector<uint8_t> row = {0, 255, 0, 255};
  EXPECT_EQ(markRow(row, true, {0.0, 0.5, 0.0}, identityLevels()), std::vector<uint8_t>(4, 0));
}

// Non-finite constants make the search find nothing, and the identity mapping then leaves the
// pixels at 0. An undefined homography gives no position, which counts as outside and yields 255.
TEST(PredictabilityTest, NonFiniteConstantsOrHomographiesNeverCrashAndMarkOutside) {
  const std::vector<uint8_t> row = {10, 200, 10, 200};
  EXPECT_EQ(markRow(row, true, {NAN, NAN, NAN}, identityLevels()), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(markRow(row, false, {INFINITY, 1.0, 0.0}, identityLevels()), std::vector<uint8_t>(4, 0));
  const double undefined[9] = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
  EXPECT_EQ(markRow(row, true, {1.0, 0.01, 0.1}, std::vector<const double*>(256, undefined)),
            std::vector<uint8_t>(4, 255));
}

// The optimised row test against the plain reading on seeded random rows,
// widths from 1 up, both directions, offsets with and without fractions
// (including fractions a hair away from an integer, which take the plain path).
TEST(PredictabilityTest, AgreesWithThePlainReadingOnRandomRows) {
  // Values are drawn with a plain modulo rather than a standard distribution, whose output may
  // differ between library implementations.
  std::mt19937 random(20140201);
  const double maxDisparities[] = {0.0, 1.0, 2.0, 3.3, 7.999999999, 8.0000001, 16.0, 31.7, 40.0, 40.96, 51.2, 1e-320};
  std::vector<double> hbStore(256 * 9);
  std::vector<const double*> hb(256);
  // Shifts per level, then perspective mappings whose p2 varies along the row
  // and passes 0 (pixel pairs where one or both leave the picture).
  for (bool perspective : {false, true}) {
    for (int level = 0; level < 256; ++level) {
      double* h = &hbStore[level * 9];
      // The column shift runs from 6 at level 0 to -6.75 at level 255. In the perspective case
      // level 0 has p2 = 1 - 0.016x - 0.006y, which on row 0 passes zero near column 62.5, so only
      // widths 64 and 129 reach it.
      const double m[9] = {1, perspective ? 0.01 : 0, -0.05 * level + 6, perspective ? 0.02 : 0, 1, 0.01 * level - 1,
                           perspective ? 0.004 * (level % 9 - 4) : 0, perspective ? 0.003 * (level % 5 - 2) : 0, 1};
      for (int i = 0; i < 9; ++i) h[i] = m[i];
      hb[level] = h;
    }
    for (int width : {1, 2, 3, 5, 8, 17, 64, 129}) {
      for (double maxDisparity : maxDisparities) {
        for (int side = 0; side < 2; ++side) {
          std::vector<uint8_t> row(width);
          // Stretches of flat depth with steps, like a depth map.
          int value = random() % 256;
          for (int x = 0; x < width; ++x) {
            if (random() % 4 == 0) value = random() % 256;
            row[x] = static_cast<uint8_t>(value);
          }
          // Braced initialisers are evaluated left to right, so the two draws keep a fixed order.
          const PredictabilityConstants c{maxDisparity, (random() % 100) / 400.0, (random() % 100) / 50.0};
          const int height = 6, y = static_cast<int>(random() % height);
          const std::vector<uint8_t> mask = markRow(row, side == 0, c, hb, height, y);
          for (int x = 0; x < width; ++x) {
            ASSERT_EQ(mask[x], referencePixel(row, x, y, width, height, side == 0, c, hb))
                << "width " << width << " maxDisparity " << maxDisparity << " side " << side << " x " << x
                << " perspective " << perspective;
          }
        }
      }
    }
  }
}

// Long stretches of one level, as in real depth maps, let the test pass over
// whole stretches that map well inside: rows of a few up to 1030 pixels and
// mappings that leave the picture at either end of the row, in its middle
// (p2 through 0), past the first or last rows along the row, or not at all; levels with
// infinite or undefined entries among them.
TEST(PredictabilityTest, AgreesWithThePlainReadingOnLongStretchesOfOneLevel) {
  std::mt19937 random(777);
  std::vector<double> hbStore(256 * 9);
  std::vector<const double*> hb(256);
  int marked = 0, unmarked = 0;
  for (int kind = 0; kind < 6; ++kind) {
    for (int level = 0; level < 256; ++level) {
      double* h = &hbStore[level * 9];
      const double spread = 0.002 * (level % 7 - 3);
      // One mapping per kind. Kind 2 can take p2 through 0: a first coefficient of -0.008 reaches
      // it at column 75, so only widths 300 and 1030 get there. Kind 5 slopes by up to one row
      // every 25 columns.
      const double m[6][9] = {
          {1, 0, 0.3 * (level % 11) - 1.5, 0, 1, 0, 0, 0, 1},
          {1, 0.001, 2.0 - 0.03 * level, 0.0005, 1, 0.2, spread * 0.01, 1e-5, 1},
          {1, 0, 0, 0, 1, 0, 0.004 * (level % 5) - 0.008, 0, 0.6},
          {1.0 + 1e-3, 0, -0.01, 0, 1.0 + spread, 0.4 - 0.001 * level, 1e-7 * level, -2e-7, 1 + 1e-9 * level},
          {1, 0, 0, 0, 1, 0, 0, 0, 1},
          {1, 0, 0, 0.02 * (level % 5) - 0.04, 1, 0, 0, 0, 1},
      };
      for (int i = 0; i < 9; ++i) h[i] = m[kind][i];
      // For levels divisible by 3, level % 9 is 0, 3 or 6, so the bad entry is a factor of x. At
      // column 0 an infinite factor gives infinity times zero, which is NaN.
      if (kind == 4 && level % 3 == 0) h[level % 9] = level % 2 ? INFINITY : NAN;
      // Negative zero compares equal to 0 but has a different sign bit, so this mapping must still
      // behave like the identity.
      if (kind == 4 && level % 3 == 1) h[6] = -0.0;
      hb[level] = h;
    }
    for (int width : {1, 2, 3, 5, 7, 9, 16, 17, 31, 33, 35, 64, 65, 67, 300, 1030}) {
      for (int trial = 0; trial < 8; ++trial) {
        std::vector<uint8_t> row(width);
        int value = random() % 256;
        for (int x = 0; x < width; ++x) {
          // A new level comes about once in 40 pixels, against once in 4 in the test above, which
          // gives the long stretches.
          if (random() % 40 == 0) value = random() % 256;
          row[x] = static_cast<uint8_t>(value);
        }
        const PredictabilityConstants c{(random() % 40) / 3.0, (random() % 100) / 400.0, (random() % 100) / 50.0};
        // Adding 1 keeps height above 0, so the modulo for y is valid. The first trial allows tall
        // pictures, where y itself can be large.
        const int height = 1 + static_cast<int>(random() % (trial == 0 ? 700 : 40));
        const int y = static_cast<int>(random() % height);
        for (bool right : {true, false}) {
          const std::vector<uint8_t> mask = markRow(row, right, c, hb, height, y);
          for (int x = 0; x < width; ++x) {
            const uint8_t expected = referencePixel(row, x, y, width, height, right, c, hb);
            ASSERT_EQ(mask[x], expected) << "kind " << kind << " width " << width << " x " << x << " y " << y;
            (expected ? marked : unmarked) += 1;
          }
        }
      }
    }
  }
  // Both outcomes have to be frequent, or agreement could come from rows that are nearly all
  // marked or all unmarked.
  EXPECT_GT(marked, 5000);
  EXPECT_GT(unmarked, 5000);
}

CameraRecord camera(double x) {
  return testsupport::PinholeCamera(100.0, 8.0, 4.0, x);
}

TEST(DepthWarper, TransportCarriesAMarkWhereItsPixelLandsAndZeroElsewhere) {
  const int width = 16, height = 4;
  CResidualsInterpolation warper;
  // Cameras 1 unit apart at Z 100 (level 255 with near 100): a shift of one column.
  ASSERT_TRUE(warper.InitWarper(width, height, false, 100.0, 1000.0, 1, camera(0.0), camera(-1.0)));
  std::vector<std::vector<uint8_t>> depth(height, std::vector<uint8_t>(width, 255));
  std::vector<const uint8_t*> rows;
  for (auto& r : depth) rows.push_back(r.data());
  uint8_t** mask = warper.GetHoleMask().Rows(0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) mask[y][x] = 0;
  // With a single mark and one depth level everywhere, exactly one target pixel can be non-zero.
  mask[2][5] = 255;

  warper.xForwardWarpDepth(rows.data(), ScanDirection::RightToLeft, true);
  uint8_t** carried = warper.GetWarpedDepth().Rows(0);
  int column = 0, row = 0;
  // The target comes from the warper's own homography for level 255, so the test does not fix the
  // direction of the shift.
  ASSERT_TRUE(CameraPairWarper::MapRounded(warper.GetForwardHomography(255), 5, 2, column, row));
  EXPECT_EQ(row, 2);
  // Guards against a transport that merely copies the mask in place.
  EXPECT_NE(column, 5);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      EXPECT_EQ(carried[y][x], y == row && x == column ? 255 : 0) << y << "," << x;
    }
  }
}

// The transport of the depth warper and the common warper's transport rule
// (every pixel, writing where still 0) give the same picture.
TEST(DepthWarper, TransportEqualsTheFullWarpOnRandomMasksAndDepths) {
  // Writing only where the target is still 0 means a 0 never erases a mark. A target ends as 255
  // exactly when some marked pixel lands on it, whatever the scan order, so carrying the marks
  // alone gives the same picture.
  std::mt19937 random(7);
  const int width = 37, height = 9;
  // The second pair has the generated 1024 x 768 scenes' intrinsics: p2 is
  // exactly 1 there and both warps skip it.
  for (bool shiftOnly : {false, true}) {
    for (ScanDirection direction : {ScanDirection::LeftToRight, ScanDirection::RightToLeft}) {
      CResidualsInterpolation sparse;
      CameraPairWarper full;
      const CameraRecord from = shiftOnly ? testsupport::PinholeCamera(1024, 511.5, 383.5, 0.0) : camera(0.0);
      const CameraRecord to = shiftOnly ? testsupport::PinholeCamera(1024, 511.5, 383.5, -0.3) : camera(-3.0);
      ASSERT_TRUE(sparse.InitWarper(width, height, false, 100.0, 1000.0, 1, from, to));
      ASSERT_TRUE(full.InitWarper(width, height, false, 100.0, 1000.0, from, to));
      if (shiftOnly) {
        // Makes sure this pair really takes the path that skips p2.
        ASSERT_TRUE(sparse.HasUnitForwardDenominator());
      }
      std::vector<std::vector<uint8_t>> depth(height, std::vector<uint8_t>(width));
      std::vector<const uint8_t*> rows;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // Depth differs from pixel to pixel, so neighbours shift by different amounts and can
          // land on the same target.
          depth[y][x] = static_cast<uint8_t>(random() % 256);
          const uint8_t mark = random() % 5 == 0 ? 255 : 0;
          sparse.GetHoleMask().Row(0, y)[x] = mark;
          full.GetHoleMask().Row(0, y)[x] = mark;
        }
        rows.push_back(depth[y].data());
      }
      sparse.xForwardWarpDepth(rows.data(), direction, true);
      full.xForwardWarpDepth(rows.data(), direction, view_synthesis::WarpRule::WhereZeroNoFill);
      int marked = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          ASSERT_EQ(sparse.GetWarpedDepth().Row(0, y)[x], full.GetWarpedDepth().Row(0, y)[x]) << y << "," << x;
          marked += sparse.GetWarpedDepth().Row(0, y)[x] != 0;
        }
      }
      // About 67 of the 333 pixels are marked. The bound leaves room for marks that collide or
      // leave the picture, yet rejects two empty results that agree trivially.
      EXPECT_GT(marked, 10);
    }
  }
}

TEST(DepthWarper, SetDepthWithoutRowsKeepsTheDepthAndMarksEveryPixelCovered) {
  CResidualsInterpolation warper;
  ASSERT_TRUE(warper.InitWarper(4, 2, false, 100.0, 1000.0, 2, camera(0.0), camera(0.0)));
  // A recognisable value in the last pixel shows whether the call clears or overwrites the depth.
  warper.GetWarpedDepth().Row(0, 1)[3] = 42;
  warper.SetDepth(nullptr);
  EXPECT_EQ(warper.GetWarpedDepth().Row(0, 1)[3], 42);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(warper.GetCoverage().Row(0, 0)[x], 255);
}

TEST(DepthWarper, IdenticalCamerasMarkNothingOnAnyDepth) {
  const int width = 8, height = 3;
  CResidualsInterpolation warper;
  ASSERT_TRUE(warper.InitWarper(width, height, false, 100.0, 1000.0, 1, camera(0.0), camera(0.0)));
  std::vector<std::vector<uint8_t>> depth(height, std::vector<uint8_t>(width));
  std::vector<const uint8_t*> rows;
  for (int y = 0; y < height; ++y) {
    // Levels rise by 30 per column up to 210, well over the threshold of 5, so the empty mask
    // cannot be put down to flat depth.
    for (int x = 0; x < width; ++x) depth[y][x] = static_cast<uint8_t>(x * 30);
    rows.push_back(depth[y].data());
  }
  // The depth has to be set first, because xMarkUnpredictable takes no arguments and works on what
  // the warper holds.
  warper.SetDepth(rows.data());
  warper.xMarkUnpredictable();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) EXPECT_EQ(warper.GetHoleMask().Row(0, y)[x], 0);
}

}  // namespace
