#include "common/CameraPairWarper.h"
#include "CameraFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using view_synthesis::kYuv400;
using view_synthesis::CameraPairWarper;
using view_synthesis::CameraRecord;
using view_synthesis::CIYuv;
using view_synthesis::ScanDirection;
using view_synthesis::WarpRule;

namespace {

constexpr uint8_t H = 255;  // hole in a mask row

// Side numbers of the cases below: 1 scans left to right, 2 right to left.
ScanDirection scanOf(int side) { return side == 1 ? ScanDirection::LeftToRight : ScanDirection::RightToLeft; }

CameraRecord camera(double fx, double cx, double cy, double tx) {
  return testsupport::PinholeCamera(fx, cx, cy, tx);
}

// A W x H depth picture as rows; every row equals `firstRow` unless `rest` is given.
struct Rows {
  std::vector<std::vector<uint8_t>> samples;
  std::vector<const uint8_t*> table;
  Rows(const std::vector<uint8_t>& firstRow, int height, int restValue = -1) {
    for (int y = 0; y < height; ++y)
      samples.push_back(y == 0 || restValue < 0
                            ? firstRow
                            : std::vector<uint8_t>(firstRow.size(), uint8_t(restValue)));
    for (auto& r : samples) table.push_back(r.data());
  }
  const uint8_t* const* rows() const { return table.data(); }
};

std::vector<uint8_t> rowOf(const CIYuv& picture, int y) {
  const uint8_t* r = picture.Row(0, y);
  return std::vector<uint8_t>(r, r + picture.GetWidth());
}

// Cameras 1 unit apart with fx 1000 and a range chosen so that depth level d
// moves a sample by +/-(d + 0.25) columns: after rounding, column x lands at
// x + d (positive shift) or, where x - d >= 0, at x - d (negative shift).
constexpr double kShiftNear = 1.0 / 0.25525;
constexpr double kShiftFar = 4000.0;
constexpr int kRowWidth = 16;
constexpr int kRowHeight = 3;

void initShift(CameraPairWarper& w, bool positive) {
  ASSERT_TRUE(w.InitWarper(kRowWidth, kRowHeight, false, kShiftNear, kShiftFar,
                           camera(1000, 8, 1, 0), camera(1000, 8, 1, positive ? -1.0 : 1.0)));
}

bool levelIsNaN(const double* h) {
  for (int i = 0; i < 9; ++i)
    if (!std::isnan(h[i])) return false;
  return true;
}

bool levelIsFinite(const double* h) {
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(h[i])) return false;
  return true;
}

TEST(DepthTable, RunsFromFarAtLevelZeroToNearAtLevel255) {
  CameraPairWarper w;
  ASSERT_TRUE(w.InitWarper(8, 6, false, 1000, 5000, camera(1000, 4, 3, 0), camera(1000, 4, 3, 10)));
  EXPECT_DOUBLE_EQ(w.GetDepthOfLevel(255), 1000.0);
  EXPECT_DOUBLE_EQ(w.GetDepthOfLevel(0), 5000.0);
  // Levels are uniform in 1/Z, so the middle level lies nearer than the mean.
  EXPECT_NEAR(w.GetDepthOfLevel(128), 1662.3207, 1e-3);
  // fB = 1000 * 10: disparity runs from fB/far to fB/near over the levels.
  EXPECT_DOUBLE_EQ(w.GetMaxDisparity(), 10.0);
  EXPECT_DOUBLE_EQ(w.GetMinDisparity(), 2.0);
  EXPECT_NEAR(w.GetPerLevel() * 255 + w.GetMinDisparity(), w.GetMaxDisparity(), 1e-12);
}

TEST(Homographies, AreIdentitiesForOneCameraAndTheWarpCopiesThePicture) {
  const int width = 7, height = 5;
  std::vector<uint8_t> first(width);
  Rows source(first, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) source.samples[y][x] = uint8_t((x * 37 + y * 91) % 256);

  CameraPairWarper w;
  ASSERT_TRUE(w.InitWarper(width, height, false, 1000, 5000, camera(900, 3, 2, 5), camera(900, 3, 2, 5)));
  for (int level : {0, 100, 255}) {
    const double* hf = w.GetForwardHomography(level);
    const double* hb = w.GetBackwardHomography(level);
    for (int i = 0; i < 9; ++i) {
      EXPECT_NEAR(hf[i], i % 4 == 0 ? 1.0 : 0.0, 1e-9) << "level " << level << " entry " << i;
      EXPECT_NEAR(hb[i], i % 4 == 0 ? 1.0 : 0.0, 1e-9) << "level " << level << " entry " << i;
    }
  }
  EXPECT_EQ(w.GetMaxDisparity(), 0.0);
  for (WarpRule variant : {WarpRule::LastWinsFillUnwritten, WarpRule::NotSmallerFillBetween}) {
    for (int side : {1, 2}) {
      ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), scanOf(side), variant));
      for (int y = 0; y < height; ++y) {
        EXPECT_EQ(rowOf(w.GetWarpedDepth(), y), source.samples[y]);
        EXPECT_EQ(rowOf(w.GetHoleMask(), y), std::vector<uint8_t>(width, 0));
        EXPECT_EQ(rowOf(w.GetCoverage(), y), std::vector<uint8_t>(width, 255));
      }
    }
  }
}

TEST(Homographies, ArePureHorizontalShiftsForCamerasOffsetInX) {
  const double fx = 1000, baseline = 10;
  CameraPairWarper w;
  ASSERT_TRUE(w.InitWarper(64, 48, false, 1000, 5000, camera(fx, 320, 240, 0), camera(fx, 320, 240, baseline)));
  for (int level : {0, 128, 255}) {
    const double shift = -fx * baseline / w.GetDepthOfLevel(level);
    const double* hf = w.GetForwardHomography(level);
    const double* hb = w.GetBackwardHomography(level);
    const double expected[9] = {1, 0, shift, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
      const double tolerance = i == 2 ? 1e-4 : 1e-6;
      EXPECT_NEAR(hf[i], expected[i], tolerance) << "level " << level << " entry " << i;
      EXPECT_NEAR(hb[i], i == 2 ? -shift : expected[i], tolerance) << "level " << level << " entry " << i;
    }
  }
  EXPECT_NEAR(w.GetForwardHomography(255)[2], -10.0, 1e-4);
  EXPECT_NEAR(w.GetForwardHomography(0)[2], -2.0, 1e-4);

  // A per-frame update moves the target: the shift follows the new baseline.
  ASSERT_TRUE(w.xUpdateCameras(1000, 5000, 0, -20));
  EXPECT_NEAR(w.GetForwardHomography(255)[2], 20.0, 1e-4);
  EXPECT_DOUBLE_EQ(w.GetMaxDisparity(), 20.0);
}

TEST(MappedPositions, AddOneHalfAndTruncateTowardZero) {
  struct Case { double value; int expected; };
  const Case cases[] = {{-1.6, -1}, {-1.5, -1}, {-1.49, 0}, {0.0, 0}, {0.49, 0}, {0.5, 1},
                        {2.7, 3}, {2147483646.9, 2147483647}, {-2147483648.9, -2147483648}};
  for (const Case& c : cases) {
    int position = 12345;
    EXPECT_TRUE(CameraPairWarper::RoundPosition(c.value, position)) << c.value;
    EXPECT_EQ(position, c.expected) << c.value;
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {std::nan(""), inf, -inf, 2147483647.6, -2147483649.6, 1e12}) {
    int position = 7;
    EXPECT_FALSE(CameraPairWarper::RoundPosition(bad, position)) << bad;
    EXPECT_EQ(position, 7);
  }
  int truncated = 0;
  EXPECT_TRUE(CameraPairWarper::TruncatePosition(-0.9, truncated));
  EXPECT_EQ(truncated, 0);
  EXPECT_FALSE(CameraPairWarper::TruncatePosition(2147483648.0, truncated));

  // Through a homography: x shifted by -1.6, -1.5 and +0.5.
  int column = 0, row = 0;
  const double left16[9] = {1, 0, -1.6, 0, 1, 0, 0, 0, 1};
  ASSERT_TRUE(CameraPairWarper::MapRounded(left16, 0, 3, column, row));
  EXPECT_EQ(column, -1);
  EXPECT_EQ(row, 3);
  const double left15[9] = {1, 0, -1.5, 0, 1, 0, 0, 0, 1};
  ASSERT_TRUE(CameraPairWarper::MapRounded(left15, 1, 3, column, row));
  EXPECT_EQ(column, 0);  // -0.5 -> 0
  const double right05[9] = {1, 0, 0.5, 0, 1, 0, 0, 0, 1};
  ASSERT_TRUE(CameraPairWarper::MapRounded(right05, 0, 3, column, row));
  EXPECT_EQ(column, 1);
  const double vanishing[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};  // w = 0
  EXPECT_FALSE(CameraPairWarper::MapRounded(vanishing, 2, 3, column, row));
}

// One warp of a row on the shift geometry; rows 1 and 2 of the source are 0.
struct RowCase {
  const char* name;
  WarpRule variant;
  int side;
  bool positiveShift;
  std::vector<uint8_t> source;
  std::vector<uint8_t> warped;
  std::vector<uint8_t> holes;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class RowWarp : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowWarp, WritesAndFillsGapsAsTheVariantSays) {
  const RowCase& c = GetParam();
  CameraPairWarper w;
  initShift(w, c.positiveShift);
  Rows source(c.source, kRowHeight, 0);
  ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), scanOf(c.side), c.variant));
  EXPECT_EQ(rowOf(w.GetWarpedDepth(), 0), c.warped);
  EXPECT_EQ(rowOf(w.GetHoleMask(), 0), c.holes);
  for (int x = 0; x < kRowWidth; ++x)
    EXPECT_EQ(w.GetCoverage().Row(0, 0)[x], uint8_t(~c.holes[x])) << x;
}

const std::vector<uint8_t> kNone(kRowWidth, 0);
const std::vector<uint8_t> kSteps{0, 0, 0, 0, 0, 5, 0, 3, 8, 8, 8, 8, 8, 8, 8, 8};
const std::vector<uint8_t> kStepsMirrored{9, 9, 9, 9, 9, 9, 9, 9, 3, 0, 5, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kAllThree(kRowWidth, 3);

INSTANTIATE_TEST_SUITE_P(
    Variants, RowWarp,
    ::testing::Values(
        // Column 5 lands at 10 after column 4 at 4: 5..9 take 5. Column 7 lands at 10
        // after column 6 at 6: 7..9 are already written and keep 5. Column 8 lands at
        // 16 (outside): 11..15 take 8 and the walk stops at the border.
        RowCase{"LeftToRightFillsUpToUWhereUnwritten", WarpRule::LastWinsFillUnwritten, 1, true, kSteps,
                {0, 0, 0, 0, 0, 5, 0, 5, 5, 5, 3, 8, 8, 8, 8, 8}, kNone},
        RowCase{"ResidualPackDepthWarpTakesTheSameRule", WarpRule::LastWinsFillUnwritten, 1, true, kSteps,
                {0, 0, 0, 0, 0, 5, 0, 5, 5, 5, 3, 8, 8, 8, 8, 8}, kNone},
        // The mirror image: column 7 lands at -1 (outside); the walk down to u
        // fills 4..0 and stops below column 0.
        RowCase{"RightToLeftFillsDownToUWhereUnwritten", WarpRule::LastWinsFillUnwritten, 2, false,
                kStepsMirrored, {9, 9, 9, 9, 9, 3, 5, 5, 5, 0, 5, 0, 0, 0, 0, 0}, kNone},
        // The first sample of a call walks from column -1 (or W): nothing is filled.
        RowCase{"DepthPackLeavesTheStartBorderOpen", WarpRule::LastWinsFillUnwritten, 1, true, kAllThree,
                {0, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
                {H, H, H, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        RowCase{"DepthPackRightToLeftLeavesTheStartBorderOpen", WarpRule::LastWinsFillUnwritten, 2, false,
                kAllThree, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0},
                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, H, H, H}},
        // Strictly between prev and u, overwriting: 7..9 take 3 over the 5 the
        // first gap wrote; column 6 (0) and column 10 (3) lose against 5.
        RowCase{"ViewSynthFillsStrictlyBetweenAndOverwrites", WarpRule::NotSmallerFillBetween, 1, true,
                kSteps, {0, 0, 0, 0, 0, 5, 5, 3, 3, 3, 5, 8, 8, 8, 8, 8}, kNone},
        RowCase{"ViewSynthFillsFromTheStartBorder", WarpRule::NotSmallerFillBetween, 1, true, kAllThree,
                kAllThree, kNone},
        RowCase{"ViewSynthRightToLeftFillsFromTheStartBorder", WarpRule::NotSmallerFillBetween, 2, false,
                kAllThree, kAllThree, kNone}),
    [](const ::testing::TestParamInfo<RowCase>& testInfo) { return std::string(testInfo.param.name); });

// The forward warp written as a literal column walk, for comparison on
// random pictures and a geometry that also moves samples between rows.
void referenceWarp(const CameraPairWarper& w, const Rows& source, bool leftToRight,
                   WarpRule variant, const std::vector<std::vector<uint8_t>>& mask,
                   std::vector<std::vector<uint8_t>>& warped, std::vector<std::vector<uint8_t>>& cover) {
  const int width = w.GetWidth(), height = w.GetHeight();
  warped.assign(height, std::vector<uint8_t>(width, 0));
  cover = warped;
  long long prev = leftToRight ? -1 : width;
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width; ++i) {
      const int x = leftToRight ? i : width - 1 - i;
      const uint8_t d = source.samples[y][x];
      int u = 0, v = 0;
      if (!CameraPairWarper::MapRounded(w.GetForwardHomography(d), x, y, u, v)) continue;
      if (v < 0 || v >= height) {
        prev = u;
        continue;
      }
      if (u >= 0 && u < width) {
        if (variant == WarpRule::WhereZeroNoFill) {
          if (warped[v][u] == 0) warped[v][u] = mask[y][x], cover[v][u] = 255;
        } else if (variant != WarpRule::NotSmallerFillBetween || d >= warped[v][u]) {
          warped[v][u] = d, cover[v][u] = 255;
        }
      }
      const bool viewSynth = variant == WarpRule::NotSmallerFillBetween;
      if (variant != WarpRule::WhereZeroNoFill) {
        if (leftToRight && prev + 1 < u) {
          for (long long k = viewSynth ? prev + 1 : prev; k < u; ++k) {
            if (k < 0 || k >= width) break;
            if (viewSynth || cover[v][k] != 255) warped[v][k] = d, cover[v][k] = 255;
          }
        } else if (!leftToRight && prev - 1 > u) {
          for (long long k = viewSynth ? prev - 1 : prev; viewSynth ? k > u : k >= u; --k) {
            if (k < 0 || k >= width) break;
            if (viewSynth || cover[v][k] != 255) warped[v][k] = d, cover[v][k] = 255;
          }
        }
      }
      prev = u;
    }
}

TEST(ForwardWarp, MatchesALiteralColumnWalkOnRandomPictures) {
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  // Odd widths and widths past 256 columns reach the tails of the warp's
  // two-lane and per-block loops.
  const int sizes[][2] = {{2, 2}, {5, 3}, {17, 9}, {40, 23}, {301, 4}, {512, 2}, {3, 2}, {257, 3}};
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    for (double baseline : {-3.0, 0.05, 1.0}) {
      const bool perspective = baseline == 1.0;
      const bool shiftOnly = baseline == 0.05;
      // The shift-only pair has the generated 1024 x 768 scenes' intrinsics and
      // moves samples by 0.26 ... 2.6 columns.
      const double fx = shiftOnly ? 1024 : 40;
      const double cx = shiftOnly ? 511.5 : width / 2.0;
      const double cy = shiftOnly ? 383.5 : height / 2.0;
      CameraRecord from = camera(fx, cx, cy, 0);
      CameraRecord to = camera(fx, cx, cy, baseline);
      if (!shiftOnly) {
        to.R[0][1] = 0.05;  // a slight tilt moves samples between rows
        to.R[1][0] = -0.05;
      }
      if (perspective) {  // turned about the vertical axis: w of the mapping varies per pixel
        to.R[0][2] = 0.1;
        to.R[2][0] = -0.1;
      }
      CameraPairWarper w;
      ASSERT_TRUE(w.InitWarper(width, height, false, 20, 200, from, to));
      // A warper that leaves its coverage marks it in the hole mask: the same bytes.
      CameraPairWarper left;
      ASSERT_TRUE(left.InitWarper(width, height, false, 20, 200, from, to));
      left.LeaveCoverage();
      if (perspective) {
        ASSERT_NE(w.GetForwardHomography(100)[6], 0.0);
      }
      // Cameras that differ by a shift keep p2 at exactly 1: the warp's path
      // without p2 and divisions runs; turned ones take the dividing path.
      if (shiftOnly || perspective) {
        ASSERT_EQ(w.HasUnitForwardDenominator(), shiftOnly) << width << "x" << height;
      }
      Rows source(std::vector<uint8_t>(width), height);
      std::vector<std::vector<uint8_t>> mask(height, std::vector<uint8_t>(width));
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          source.samples[y][x] = uint8_t(next() % 4 * 80 + next() % 8);
          mask[y][x] = next() % 3 == 0 ? 255 : 0;
        }
      for (WarpRule variant : {WarpRule::LastWinsFillUnwritten, WarpRule::WhereZeroNoFill,
                                  WarpRule::NotSmallerFillBetween})
        for (int side : {1, 2}) {
          for (int y = 0; y < height; ++y) {
            std::copy(mask[y].begin(), mask[y].end(), w.GetHoleMask().Row(0, y));
            std::copy(mask[y].begin(), mask[y].end(), left.GetHoleMask().Row(0, y));
          }
          std::vector<std::vector<uint8_t>> warped, cover;
          referenceWarp(w, source, side == 1, variant, mask, warped, cover);
          ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), scanOf(side), variant));
          ASSERT_TRUE(left.xForwardWarpDepth(source.rows(), scanOf(side), variant));
          for (int y = 0; y < height; ++y) {
            ASSERT_EQ(rowOf(w.GetWarpedDepth(), y), warped[y])
                << width << "x" << height << " variant " << int(variant) << " side " << side << " row " << y;
            ASSERT_EQ(rowOf(w.GetCoverage(), y), cover[y]);
            ASSERT_EQ(rowOf(left.GetWarpedDepth(), y), warped[y]) << "coverage left, row " << y;
            ASSERT_EQ(rowOf(left.GetHoleMask(), y), rowOf(w.GetHoleMask(), y)) << "coverage left, row " << y;
          }
        }
    }
  }
}

// The warp (its row mapping as this CPU runs it; the table test holds every
// vector set to the plain mapping) against the literal walk: widths around the four-sample blocks and their
// tails; runs of one depth level, so that four or eight neighbours land on
// consecutive columns of one row and are written together, broken by jumps
// that open gaps; geometries that take the path without divisions (a shift), the dividing
// path (a turn and tilt), a mix of undivided and NaN levels (zero near: level 0 is
// NaN, the others shifts), and positions past the int range (near 1e-9).
TEST(ForwardWarp, MatchesALiteralColumnWalk) {
  enum Geometry { kShift, kNaNLevel, kTurned, kHuge };
  std::vector<int> widths;
  for (int w = 1; w <= 9; ++w) widths.push_back(w);
  for (int w = 31; w <= 35; ++w) widths.push_back(w);
  for (int w = 64; w <= 67; ++w) widths.push_back(w);
  const int height = 4;
  {
    std::mt19937 random(4711);
    for (const Geometry geometry : {kShift, kNaNLevel, kTurned, kHuge}) {
      for (const int width : widths) {
        // All but the turned pair have the generated scenes' intrinsics, whose
        // fitted shifts keep p2 at exactly 1; they move samples by up to 5 columns.
        const bool turned = geometry == kTurned;
        CameraRecord from = turned ? camera(40, width / 2.0, height / 2.0, 0) : camera(1024, 511.5, 383.5, 0);
        CameraRecord to = turned ? camera(40, width / 2.0, height / 2.0, 1.0) : camera(1024, 511.5, 383.5, -0.1);
        if (turned) {  // also tilted: samples move between rows and out of the picture
          to.R[0][1] = 0.2;
          to.R[1][0] = -0.2;
          to.R[0][2] = 0.1;
          to.R[2][0] = -0.1;
        }
        const double nearDepth = geometry == kNaNLevel ? 0.0 : geometry == kHuge ? 1e-9 : 20.0;
        CameraPairWarper w;
        ASSERT_TRUE(w.InitWarper(width, height, false, nearDepth, 200, from, to));
        if (geometry == kShift && width > 1) {  // one column gives no fit: NaN levels
          ASSERT_TRUE(w.HasUnitForwardDenominator()) << width;
        }
        if (geometry == kNaNLevel) {
          ASSERT_TRUE(levelIsNaN(w.GetForwardHomography(0)));
        }
        Rows source(std::vector<uint8_t>(size_t(width)), height);
        std::vector<std::vector<uint8_t>> mask(height, std::vector<uint8_t>(size_t(width)));
        for (int y = 0; y < height; ++y) {
          uint8_t level = 0;
          for (int x = 0, run = 0; x < width; ++x, --run) {
            if (run <= 0) {
              run = random() % 4 == 0 ? 8 + int(random() % 30) : 1 + int(random() % 9);
              level = geometry == kHuge ? uint8_t(random() % 3 == 0) : uint8_t(random() % 4 * 70 + random() % 3);
            }
            source.samples[size_t(y)][size_t(x)] = level;
            mask[size_t(y)][size_t(x)] = random() % 3 == 0 ? 255 : 0;
          }
        }
        for (WarpRule variant :
             {WarpRule::LastWinsFillUnwritten, WarpRule::WhereZeroNoFill, WarpRule::NotSmallerFillBetween})
          for (int side : {1, 2}) {
            for (int y = 0; y < height; ++y)
              std::copy(mask[size_t(y)].begin(), mask[size_t(y)].end(), w.GetHoleMask().Row(0, y));
            std::vector<std::vector<uint8_t>> warped, cover;
            referenceWarp(w, source, side == 1, variant, mask, warped, cover);
            ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), scanOf(side), variant));
            for (int y = 0; y < height; ++y) {
              ASSERT_EQ(rowOf(w.GetWarpedDepth(), y), warped[size_t(y)])
                  << "geometry " << geometry << " width " << width << " variant " << int(variant) << " side "
                  << side << " row " << y;
              ASSERT_EQ(rowOf(w.GetCoverage(), y), cover[size_t(y)]);
            }
          }
      }
    }
  }
}

// p2 = (h6 x + h7 y) + h8 is exactly 1 at every pixel only when h8 is 1 and
// h6, h7 cannot move it anywhere in the picture.
TEST(Homographies, UnitDenominatorNeedsH8OfOneAndNegligibleH6H7) {
  struct Case {
    double h6, h7, h8;
    int width, height;
    bool unit;
  };
  const Case cases[] = {
      {0.0, -0.0, 1.0, 1024, 768, true},
      {1e-20, -1e-20, 1.0, 1024, 768, true},
      {2e-19, 0.0, 1.0, 1024, 768, false},  // 2e-19 * 1023 passes 2^-55
      {2e-19, 0.0, 1.0, 2, 768, true},
      {0.0, 1e-16, 1.0, 4000, 1, true},  // one row: y is 0
      {0.0, 0.0, 1.0000000000000002, 8, 8, false},
      {std::nan(""), 0.0, 1.0, 8, 8, false},
  };
  for (const Case& c : cases) {
    const double h[9] = {1, 0, 0, 0, 1, 0, c.h6, c.h7, c.h8};
    EXPECT_EQ(CameraPairWarper::HasUnitDenominator(h, c.width, c.height), c.unit)
        << c.h6 << " " << c.h7 << " " << c.h8 << " " << c.width << "x" << c.height;
    if (c.unit) {
      for (int y : {0, c.height - 1})
        for (int x : {0, c.width - 1}) EXPECT_EQ(c.h6 * x + c.h7 * y + c.h8, 1.0);
    }
  }
}

// |h0| x + |h1| y + |h2| (and the same of h3, h4, h5) plus a margin of 1 must
// stay below 2^30 over the whole picture.
TEST(Homographies, PositionsFitAnIntWithAMarginOnly) {
  struct Case {
    double h[6];
    int width, height;
    bool fit;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{1, 0, -51.2, 0, 1, 0}, 1024, 768, true},
      {{1, 0, 1073741824.0 - 1024.5, 0, 1, 0}, 1024, 768, true},
      {{1, 0, 1073741824.0 - 1024.0, 0, 1, 0}, 1024, 768, false},  // 1023 + h2 + 1 reaches 2^30
      {{-1, 0, -(1073741824.0 - 1024.0), 0, 1, 0}, 1024, 768, false},  // either sign
      {{1, 0, 0, 0, 1, 1073741824.0 - 768.0}, 1024, 768, false},   // p1 as well
      {{1, 0, 0, 0, 1, 1073741824.0 - 768.5}, 1024, 768, true},
      {{0, 2e6, 0, 0, 1, 0}, 1024, 768, false},  // 2e6 * 767 rows
      {{1, 0, std::nan(""), 0, 1, 0}, 8, 8, false},
      {{1, 0, 0, 0, 1, inf}, 8, 8, false},
  };
  for (const Case& c : cases) {
    const double h[9] = {c.h[0], c.h[1], c.h[2], c.h[3], c.h[4], c.h[5], 0, 0, 1};
    EXPECT_EQ(CameraPairWarper::PositionsFitAnInt(h, c.width, c.height), c.fit)
        << c.h[0] << " " << c.h[1] << " " << c.h[2] << " " << c.h[5] << " " << c.width << "x" << c.height;
  }
}

TEST(ScanDirection, DecidesWhichOfTwoSamplesLandingTogetherWins) {
  // Columns 0 (level 1) and 1 (level 0) both land at column 1; the later one in
  // scan order wins, so column 1 shows the direction.
  struct Case { WarpRule rule; ScanDirection direction; bool leftToRight; };
  const Case cases[] = {{WarpRule::LastWinsFillUnwritten, ScanDirection::LeftToRight, true},
                        {WarpRule::LastWinsFillUnwritten, ScanDirection::RightToLeft, false}};
  std::vector<uint8_t> row(kRowWidth, 0);
  row[0] = 1;
  Rows source(row, kRowHeight, 0);
  CameraPairWarper w;
  initShift(w, true);
  for (const Case& c : cases) {
    ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), c.direction, c.rule));
    EXPECT_EQ(w.GetWarpedDepth().Row(0, 0)[1], c.leftToRight ? 0 : 1)
        << "rule " << int(c.rule) << " direction " << int(c.direction);
  }
}

TEST(ViewSynthWarp, KeepsTheLargerDepthWhateverTheScanOrder) {
  std::vector<uint8_t> row(kRowWidth, 0);
  row[0] = 1;  // lands on column 1 together with column 1's level 0
  Rows source(row, kRowHeight, 0);
  CameraPairWarper w;
  initShift(w, true);
  for (int side : {1, 2}) {
    ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), scanOf(side), WarpRule::NotSmallerFillBetween));
    EXPECT_EQ(w.GetWarpedDepth().Row(0, 0)[1], 1) << "side " << side;
  }
}

TEST(MaskTransport, CarriesTheHoleMaskWhereStillZeroWithoutGapFill) {
  // Columns 0 and 1 land on 1; columns 2..15 land on 5..18, leaving 2..4 unreached.
  std::vector<uint8_t> row(kRowWidth, 3);
  row[0] = 1;
  row[1] = 0;
  Rows source(row, kRowHeight, 0);
  CameraPairWarper w;
  initShift(w, true);
  for (int maskedColumn : {0, 1}) {
    CIYuv& mask = w.GetHoleMask();
    std::fill(mask.GetBuffer(), mask.GetBuffer() + mask.GetLumaSize(), 0);
    mask.Row(0, 0)[maskedColumn] = 255;  // one of the two landing on column 1
    mask.Row(0, 0)[5] = 255;             // lands on column 8
    ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), ScanDirection::LeftToRight, WarpRule::WhereZeroNoFill));
    const std::vector<uint8_t> expected{0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(rowOf(w.GetWarpedDepth(), 0), expected) << "masked column " << maskedColumn;
    const std::vector<uint8_t> holes{H, 0, H, H, H, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(rowOf(w.GetHoleMask(), 0), holes);
  }
}

// The production transport against the transport rule of the forward warp on
// random masks: a tilted pair (general mapping) and the generated scenes'
// shift (p2 exactly 1: eight columns with a mark are mapped together),
// widths around the eight-column steps.
TEST(MaskTransport, SparsePathWritesTheWarpedPictureOfTheTransportRule) {
  const int sizes[][2] = {{1, 1}, {5, 3}, {7, 2}, {8, 2}, {9, 3}, {16, 2}, {17, 9}, {33, 3}, {301, 4}};
  {
    unsigned seed = 99;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (const bool shift : {false, true}) {
      for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        CameraRecord from = shift ? camera(1024, 511.5, 383.5, 0) : camera(40, width / 2.0, height / 2.0, 0);
        CameraRecord to = shift ? camera(1024, 511.5, 383.5, -0.1) : camera(40, width / 2.0, height / 2.0, -3.0);
        if (!shift) {
          to.R[0][1] = 0.05;
          to.R[1][0] = -0.05;
        }
        CameraPairWarper sparse, full;
        ASSERT_TRUE(sparse.InitWarper(width, height, false, 20, 200, from, to));
        ASSERT_TRUE(full.InitWarper(width, height, false, 20, 200, from, to));
        if (shift && width > 1) {
          ASSERT_TRUE(sparse.HasUnitForwardDenominator()) << width;
        }
        Rows source(std::vector<uint8_t>(width), height);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            source.samples[y][x] = uint8_t(next() % 256);
            const uint8_t mark = next() % 4 == 0 ? uint8_t(1 + next() % 255) : 0;
            sparse.GetHoleMask().Row(0, y)[x] = mark;
            full.GetHoleMask().Row(0, y)[x] = mark;
          }
        for (ScanDirection direction : {ScanDirection::LeftToRight, ScanDirection::RightToLeft}) {
          std::vector<std::vector<uint8_t>> masks;
          for (int y = 0; y < height; ++y) masks.push_back(rowOf(sparse.GetHoleMask(), y));
          ASSERT_TRUE(sparse.xTransportMask(source.rows(), direction));
          ASSERT_TRUE(full.xForwardWarpDepth(source.rows(), direction, WarpRule::WhereZeroNoFill));
          for (int y = 0; y < height; ++y) {
            ASSERT_EQ(rowOf(sparse.GetWarpedDepth(), y), rowOf(full.GetWarpedDepth(), y))
                << (shift ? "shift " : "tilt ") << width << "x" << height << " row " << y;
            EXPECT_EQ(rowOf(sparse.GetHoleMask(), y), masks[size_t(y)]);  // left as it was
            for (int x = 0; x < width; ++x) full.GetHoleMask().Row(0, y)[x] = masks[size_t(y)][size_t(x)];
          }
        }
      }
    }
  }
}

TEST(ForwardWarp, DropsSamplesWhosePositionDoesNotFitAnInt) {
  // Near 1e-9: level 0 moves 0.25 columns, every other level billions of columns.
  CameraPairWarper w;
  ASSERT_TRUE(w.InitWarper(kRowWidth, kRowHeight, false, 1e-9, kShiftFar, camera(1000, 8, 1, 0),
                           camera(1000, 8, 1, -1)));
  ASSERT_TRUE(levelIsFinite(w.GetForwardHomography(1)));
  int column = 0, row = 0;
  EXPECT_FALSE(CameraPairWarper::MapRounded(w.GetForwardHomography(1), 3, 0, column, row));

  std::vector<uint8_t> samples(kRowWidth, 0);
  samples[3] = 1;
  Rows source(samples, kRowHeight, 0);
  for (WarpRule variant : {WarpRule::LastWinsFillUnwritten, WarpRule::NotSmallerFillBetween}) {
    ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), ScanDirection::LeftToRight, variant));
    // Column 3's sample is dropped and leaves prev at 2, so column 4's sample
    // fills column 3 as a plain one-column gap.
    EXPECT_EQ(rowOf(w.GetWarpedDepth(), 0), std::vector<uint8_t>(kRowWidth, 0));
    EXPECT_EQ(rowOf(w.GetHoleMask(), 0), std::vector<uint8_t>(kRowWidth, 0));
  }
}

TEST(DegenerateGeometry, GivesNaNLevelsWithoutThrowingAndRecovers) {
  const int width = 6, height = 4;
  Rows source(std::vector<uint8_t>(width, 0), height);
  CameraPairWarper w;
  ASSERT_TRUE(w.InitWarper(width, height, true, 0, 0, camera(1000, 3, 2, 0), camera(1000, 3, 2, 5)));
  for (int level = 0; level < CameraPairWarper::kLevels; ++level) {
    ASSERT_TRUE(levelIsNaN(w.GetForwardHomography(level))) << level;
    ASSERT_TRUE(levelIsNaN(w.GetBackwardHomography(level))) << level;
  }
  int column = 0, row = 0;
  EXPECT_FALSE(CameraPairWarper::MapRounded(w.GetBackwardHomography(17), 1, 1, column, row));  // counts as outside
  ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), ScanDirection::LeftToRight, WarpRule::LastWinsFillUnwritten));
  EXPECT_EQ(rowOf(w.GetHoleMask(), 0), std::vector<uint8_t>(width, 255));

  // Zero near with a real far: level 0 is undefined; every level is either a
  // usable matrix or all NaN, and the warp only writes usable ones.
  ASSERT_TRUE(w.xUpdateCameras(0, 5000, 0, 5));
  EXPECT_TRUE(levelIsNaN(w.GetForwardHomography(0)));
  for (int level = 0; level < CameraPairWarper::kLevels; ++level) {
    const double* hf = w.GetForwardHomography(level);
    EXPECT_TRUE(levelIsNaN(hf) || levelIsFinite(hf)) << level;
    EXPECT_TRUE(levelIsNaN(w.GetBackwardHomography(level)) || levelIsFinite(w.GetBackwardHomography(level)));
  }
  for (WarpRule variant : {WarpRule::LastWinsFillUnwritten, WarpRule::WhereZeroNoFill, WarpRule::NotSmallerFillBetween})
    ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), ScanDirection::RightToLeft, variant));
  EXPECT_EQ(rowOf(w.GetHoleMask(), 0), std::vector<uint8_t>(width, 255));

  // An empty camera record (singular K) as well.
  CameraPairWarper empty;
  ASSERT_TRUE(empty.InitWarper(width, height, false, 1000, 5000, CameraRecord(), CameraRecord()));
  EXPECT_TRUE(levelIsNaN(empty.GetForwardHomography(128)));

  // Sound values afterwards give sound levels again.
  ASSERT_TRUE(w.xUpdateCameras(1000, 5000, 0, 0));
  EXPECT_NEAR(w.GetForwardHomography(0)[0], 1.0, 1e-9);
  ASSERT_TRUE(w.xForwardWarpDepth(source.rows(), ScanDirection::LeftToRight, WarpRule::LastWinsFillUnwritten));
  EXPECT_EQ(rowOf(w.GetHoleMask(), 0), std::vector<uint8_t>(width, 0));
}

TEST(Setup, RefusesPicturesWithoutSamples) {
  CameraPairWarper w;
  EXPECT_FALSE(w.InitWarper(0, 4, false, 1000, 5000, camera(1000, 0, 0, 0), camera(1000, 0, 0, 1)));
  EXPECT_FALSE(w.InitWarper(4, -1, false, 1000, 5000, camera(1000, 0, 0, 0), camera(1000, 0, 0, 1)));
  EXPECT_TRUE(w.GetWarpedDepth().IsEmpty());
}

struct FillCase {
  std::vector<uint8_t> depth, mask, filledDepth, filledMask;
};

TEST(HoleFill, FillsEachRunWithTheFartherNeighbour) {
  const FillCase cases[] = {
      {{50, 0, 0, 80}, {0, H, H, 0}, {50, 50, 50, 80}, {0, 0, 0, 0}},
      {{0, 0, 30}, {H, H, 0}, {30, 30, 30}, {0, 0, 0}},  // the border counts as 255
      {{90, 0}, {0, H}, {90, 90}, {0, 0}},
      {{7, 8, 9}, {H, H, H}, {255, 255, 255}, {0, 0, 0}},
      // 128 neither starts nor ends a run; inside a run it is filled.
      {{40, 1, 2, 3, 70}, {0, H, 128, H, 0}, {40, 40, 40, 40, 70}, {0, 0, 0, 0, 0}},
      {{40, 99, 70}, {0, 128, 0}, {40, 99, 70}, {0, 128, 0}},
      {{0, 77, 60}, {H, 128, 0}, {60, 60, 60}, {0, 0, 0}},
      {{20, 0, 10, 0, 0}, {0, H, 0, H, H}, {20, 10, 10, 10, 10}, {0, 0, 0, 0, 0}},
  };
  for (const FillCase& c : cases) {
    std::vector<uint8_t> depth = c.depth, mask = c.mask;
    uint8_t* depthRow = depth.data();
    uint8_t* maskRow = mask.data();
    CameraPairWarper::xFillDepthHoles(&depthRow, &maskRow, int(depth.size()), 1);
    EXPECT_EQ(depth, c.filledDepth);
    EXPECT_EQ(mask, c.filledMask);
  }
}

// The hole fill against a literal reading of its rules on seeded random rows:
// mostly zero masks (long zero stretches that the fill skips eight columns at
// a time), holes, and mask values other than 0 and 255, odd widths and tails.
TEST(HoleFill, MatchesALiteralReadingOnRandomRows) {
  std::mt19937 random(31);
  for (int trial = 0; trial < 400; ++trial) {
    const int width = 1 + int(random() % 45);
    std::vector<uint8_t> depth(static_cast<size_t>(width)), mask(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
      depth[size_t(x)] = uint8_t(random() % 256);
      const unsigned pick = random() % 12;
      mask[size_t(x)] = pick < 8 ? 0 : pick < 11 ? 255 : 7;
    }
    // Literal: a run opens at 255, closes at the first 0; others neither.
    std::vector<uint8_t> expectedDepth = depth, expectedMask = mask;
    bool open = false;
    int start = 0;
    uint8_t left = 255;
    for (int x = 0; x <= width; ++x) {
      const bool end = x == width;
      if (!end && !open && mask[size_t(x)] == 255) {
        open = true, start = x, left = x == 0 ? 255 : depth[size_t(x - 1)];
      } else if (open && (end || mask[size_t(x)] == 0)) {
        const uint8_t right = end ? 255 : depth[size_t(x)];
        for (int k = start; k < x; ++k) expectedDepth[size_t(k)] = std::min(left, right), expectedMask[size_t(k)] = 0;
        open = false;
      }
    }
    uint8_t* depthRow = depth.data();
    uint8_t* maskRow = mask.data();
    CameraPairWarper::xFillDepthHoles(&depthRow, &maskRow, width, 1);
    ASSERT_EQ(depth, expectedDepth) << "trial " << trial;
    ASSERT_EQ(mask, expectedMask) << "trial " << trial;
  }
}

TEST(HoleFill, StartsEveryRowAfresh) {
  CIYuv depth(2, 2, kYuv400), mask(2, 2, kYuv400);
  uint8_t** d = depth.Rows(0);
  uint8_t** m = mask.Rows(0);
  d[0][0] = 10; m[0][1] = H;  // row 0: 10, hole (open at the end)
  m[1][0] = H; d[1][1] = 20;  // row 1: hole, 20
  CameraPairWarper::xFillDepthHoles(depth, mask);
  EXPECT_EQ(d[0][1], 10);
  EXPECT_EQ(d[1][0], 20);  // not min(10, 20): nothing carries over
  EXPECT_EQ(m[0][1], 0);
  EXPECT_EQ(m[1][0], 0);
}

}  // namespace

namespace {

using view_synthesis::BuildWarpGeometry;
using view_synthesis::WarpGeometry;
using view_synthesis::WarpGeometryKey;

template <class T>
bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every table of two geometries, byte for byte (NaN levels included).
void expectSameGeometry(const WarpGeometry& a, const WarpGeometry& b) {
  EXPECT_TRUE(sameBytes(a.depthOfLevel, b.depthOfLevel));
  EXPECT_TRUE(sameBytes(a.worldZOfLevel, b.worldZOfLevel));
  EXPECT_TRUE(sameBytes(a.forward, b.forward));
  EXPECT_TRUE(sameBytes(a.backward, b.backward));
  EXPECT_TRUE(sameBytes(a.forwardTable.h, b.forwardTable.h));
  EXPECT_TRUE(sameBytes(a.forwardTable.lanes, b.forwardTable.lanes));
  EXPECT_TRUE(sameBytes(a.forwardTable.quads, b.forwardTable.quads));
  EXPECT_EQ(a.forwardTable.unitDenominator, b.forwardTable.unitDenominator);
  EXPECT_EQ(a.forwardTable.positionsFit, b.forwardTable.positionsFit);
  EXPECT_EQ(a.forwardTable.constantW, b.forwardTable.constantW);
  EXPECT_TRUE(sameBytes(a.maxDisparity, b.maxDisparity));
  EXPECT_TRUE(sameBytes(a.perLevel, b.perLevel));
  EXPECT_TRUE(sameBytes(a.minDisparity, b.minDisparity));
}

CameraRecord tilted(double tx) {
  CameraRecord c = camera(900, 31.5, 23.5, tx);
  c.R[0][1] = 0.02;  // not a pure shift: p2 varies across the picture
  c.R[1][0] = -0.02;
  c.K[0][1] = 0.5;
  return c;
}

struct GeometryCase {
  const char* name;
  int width, height;
  double nearDepth, farDepth;
  CameraRecord from, to;
};

// Warpers of one camera pair hold one geometry, the geometry each would
// build alone; a per-frame update takes the geometry of the new values and
// leaves the other warpers' as it was.
TEST(SharedGeometry, EqualsTheGeometryEachWarperWouldBuildAlone) {
  const GeometryCase cases[] = {
      {"identity", 16, 3, 1000, 5000, camera(1000, 8, 1, 0), camera(1000, 8, 1, 0)},
      {"shift", 64, 48, 1000, 4000, camera(1000, 31.5, 23.5, -50), camera(1000, 31.5, 23.5, 10)},
      {"tilted", 64, 48, 800, 3000, tilted(-40), tilted(25)},
      {"zero near", 16, 3, 0, 5000, camera(1000, 8, 1, 0), camera(1000, 8, 1, 5)},
      {"empty cameras", 8, 8, 1000, 5000, CameraRecord(), CameraRecord()},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    CameraPairWarper first, second;
    ASSERT_TRUE(first.InitWarper(c.width, c.height, true, c.nearDepth, c.farDepth, c.from, c.to));
    ASSERT_TRUE(second.InitWarper(c.width, c.height, true, c.nearDepth, c.farDepth, c.from, c.to));
    EXPECT_EQ(first.GetGeometry().get(), second.GetGeometry().get());
    const WarpGeometryKey key{c.width, c.height, c.nearDepth, c.farDepth, c.from, c.to};
    expectSameGeometry(*first.GetGeometry(), *BuildWarpGeometry(key));

    // Per-frame values: the range and both x change for one warper only.
    ASSERT_TRUE(first.xUpdateCameras(c.nearDepth + 100, c.farDepth + 500, c.from.t[0] - 3, c.to.t[0] + 2));
    WarpGeometryKey updated = key;
    updated.nearDepth += 100;
    updated.farDepth += 500;
    updated.from.t[0] -= 3;
    updated.to.t[0] += 2;
    EXPECT_NE(first.GetGeometry().get(), second.GetGeometry().get());
    expectSameGeometry(*first.GetGeometry(), *BuildWarpGeometry(updated));
    expectSameGeometry(*second.GetGeometry(), *BuildWarpGeometry(key));
    // Back to the first values, it finds the geometry the other warper still holds.
    ASSERT_TRUE(first.xUpdateCameras(c.nearDepth, c.farDepth, c.from.t[0], c.to.t[0]));
    EXPECT_EQ(first.GetGeometry().get(), second.GetGeometry().get());
  }
}

// Keys that differ in any one value, or in the sign of a zero, are different keys.
TEST(SharedGeometry, KeysDifferInEveryBit) {
  const WarpGeometryKey key{16, 3, 1000, 5000, camera(1000, 8, 1, 0), camera(1000, 8, 1, 5)};
  WarpGeometryKey signedZero = key;
  signedZero.from.t[1] = -0.0;
  WarpGeometryKey wider = key;
  wider.width = 18;
  WarpGeometryKey rotated = key;
  rotated.to.R[2][1] = 1e-300;
  EXPECT_TRUE(view_synthesis::SameKey(key, key));
  for (const WarpGeometryKey* other : {&signedZero, &wider, &rotated}) {
    EXPECT_FALSE(view_synthesis::SameKey(key, *other));
    EXPECT_NE(view_synthesis::SharedWarpGeometry(key).get(), view_synthesis::SharedWarpGeometry(*other).get());
  }
}

}  // namespace
