/*
 * Checks the steps that turn a side view into a residual picture. Four masks are united and
 * dilated into a final mask, a mean colour is taken from a picture and brought to eight bits, and
 * the cut-out keeps the view where the mask is non-zero and writes that colour elsewhere. The
 * tests use small pictures whose results can be worked out by hand, except the last one, which
 * compares random rows with the plain per-sample rule.
 */
#include "residualpack/CResidualsSideEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "common/CIYuv.h"

using view_synthesis::kYuv400;
using view_synthesis::kYuv444;
using view_synthesis::CIYuv;
using namespace view_synthesis::residualpack;

namespace {

TEST(FillColour, RoundsTiesToEvenAndClampsToEightBits) {
  struct Case {
    double mean;
    int rounded;
    int truncated;
  };
  // The pair 100.5 and 101.5 separates ties-to-even from rounding halves up: the results are 100
  // and 102, where halves up would give 101 and 102. The value 127.999 separates rounding (128)
  // from truncation (127), and 300 and -3 reach the two clamps.
  const Case cases[] = {{100.5, 100, 100}, {101.5, 102, 101}, {100.49, 100, 100}, {100.51, 101, 100},
                        {0.5, 0, 0},       {254.5, 254, 254}, {255.0, 255, 255},  {300.0, 255, 255},
                        {-3.0, 0, 0},      {127.999, 128, 127}};
  for (const Case& c : cases) {
    EXPECT_EQ(RoundFillComponent(c.mean), c.rounded) << c.mean;
    EXPECT_EQ(TruncateFillComponent(c.mean), c.truncated) << c.mean;
  }
}

TEST(FillColour, IsComputedOnTheFirstProcessedFrameThenOnEveryTwentyFourth) {
  // StartFrame 5: frame 5 (first), then 24, 48, ...
  EXPECT_TRUE(FillColourDueOn(5, true));
  for (uint32_t frame = 6; frame < 24; ++frame) EXPECT_FALSE(FillColourDueOn(frame, false)) << frame;
  EXPECT_TRUE(FillColourDueOn(24, false));
  EXPECT_FALSE(FillColourDueOn(25, false));
  EXPECT_TRUE(FillColourDueOn(48, false));
  EXPECT_TRUE(FillColourDueOn(0, true));
}

TEST(FillColour, MeanIsTheExactSumOverThePixelCount) {
  CIYuv picture(2, 2, kYuv444);
  const uint8_t y[4] = {100, 101, 100, 101};  // 100.5 exactly
  for (int i = 0; i < 4; ++i) picture.Row(0, i / 2)[i % 2] = y[i];
  // The second plane holds 0, 1, 2 and 3, a sum of 6 over 4 pixels, hence the mean 1.5. An integer
  // division would lose the half.
  for (int i = 0; i < 4; ++i) picture.Row(1, i / 2)[i % 2] = static_cast<uint8_t>(i);
  const FillColour fill = MeanColour(picture);
  EXPECT_EQ(fill.mean[0], 100.5);
  EXPECT_EQ(fill.mean[1], 1.5);
  // The third plane is not written in this test, so the expectation relies on a new picture
  // holding 128 there.
  EXPECT_EQ(fill.mean[2], 128.0);
  EXPECT_EQ(RoundFillComponent(fill.mean[0]), 100);
}

// Sets the first plane to zero, so that the marks a test sets afterwards are the only ones in the
// mask.
void clearLuma(CIYuv& picture) {
  for (int y = 0; y < picture.GetHeight(); ++y)
    for (int x = 0; x < picture.GetWidth(); ++x) picture.Row(0, y)[x] = 0;
}

// The rectangle is the mark plus and minus the reach, cut at the borders of the 30-row, 40-column
// picture. With reach 8 and a mark at row 3, column 20, the rows -5 to 11 become 0 to 11 and the
// columns are 12 to 28.
struct DilationCase {
  int reach;  // MaskDilation
  int markRow, markColumn;
  int top, bottom, left, right;  // expected marked rectangle, inclusive
};

class MaskDilation : public ::testing::TestWithParam<DilationCase> {};

TEST_P(MaskDilation, ReachesItsSamplesEveryWayClippedToThePicture) {
  const DilationCase c = GetParam();
  const int height = 30, width = 40;
  CIYuv atS(height, width, kYuv400), fromA(height, width, kYuv400), fromB(height, width, kYuv400), fromV(height, width, kYuv400);
  CIYuv unionMask(height, width, kYuv400), finalMask(height, width, kYuv444);
  for (CIYuv* p : {&atS, &fromA, &fromB, &fromV}) clearLuma(*p);
  fromB.Row(0, c.markRow)[c.markColumn] = 255;
  // Cases with the default reach leave the argument out, so they also prove that the function's
  // own default is that constant.
  if (c.reach == kDefaultMaskDilation) {
    UniteAndDilateMasks(atS, fromA, fromB, fromV, unionMask, finalMask);
  } else {
    UniteAndDilateMasks(atS, fromA, fromB, fromV, unionMask, finalMask, c.reach);
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool inside = y >= c.top && y <= c.bottom && x >= c.left && x <= c.right;
      ASSERT_EQ(finalMask.Row(0, y)[x], inside ? 255 : 0) << y << "," << x;
      // The union must stay undilated: it holds the single mark even when the final mask has grown
      // around it.
      ASSERT_EQ(unionMask.Row(0, y)[x], y == c.markRow && x == c.markColumn ? 255 : 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Marks, MaskDilation,
                         ::testing::Values(DilationCase{8, 15, 20, 7, 23, 12, 28},   // the default: 17 x 17 square
                                           DilationCase{8, 0, 0, 0, 8, 0, 8},        // corner: 9 x 9
                                           DilationCase{8, 29, 39, 21, 29, 31, 39},  // opposite corner
                                           DilationCase{8, 3, 20, 0, 11, 12, 28},    // near the top
                                           DilationCase{4, 15, 20, 11, 19, 16, 24},  // MaskDilation 4: 9 x 9
                                           DilationCase{3, 1, 38, 0, 4, 35, 39},     // 7 x 7 clipped at a corner
                                           DilationCase{0, 15, 20, 15, 15, 20, 20})); // 0: the mark alone

TEST(MaskDilationKey, AllowsZeroToEight) {
  for (int reach = -2; reach <= 10; ++reach) EXPECT_EQ(IsMaskDilation(reach), reach >= 0 && reach <= 8) << reach;
}

TEST(MaskUnion, IsTheSampleWiseOrOfTheFourMarks) {
  CIYuv s(1, 4, kYuv400), a(1, 4, kYuv400), b(1, 4, kYuv400), v(1, 4, kYuv400), u(1, 4, kYuv400), f(1, 4, kYuv400);
  for (CIYuv* p : {&s, &a, &b, &v}) clearLuma(*p);
  s.Row(0, 0)[0] = 255;
  a.Row(0, 0)[1] = 255;
  // Column 1 is marked in two masks. An OR keeps it at 255, while an eight-bit sum would wrap to
  // 254.
  v.Row(0, 0)[1] = 255;
  UniteAndDilateMasks(s, a, b, v, u, f);
  EXPECT_EQ(u.Row(0, 0)[0], 255);
  EXPECT_EQ(u.Row(0, 0)[1], 255);
  EXPECT_EQ(u.Row(0, 0)[2], 0);
  // No mask marks column 3, but the default reach of 8 spans this four-column picture from either
  // mark.
  EXPECT_EQ(f.Row(0, 0)[3], 255);  // within reach of the marks
}

TEST(ResidualCutOut, KeepsTheSideViewUnderTheMaskAndTheRoundedFillElsewhere) {
  CIYuv side(1, 3, kYuv444), mask(1, 3, kYuv400), container(1, 3, kYuv444);
  // Each plane and column gets its own value, 1 to 3, 11 to 13 and 21 to 23, none equal to a fill
  // value, so a mix-up of planes or columns shows.
  for (int p = 0; p < 3; ++p)
    for (int x = 0; x < 3; ++x) side.Row(p, 0)[x] = static_cast<uint8_t>(10 * p + x + 1);
  mask.Row(0, 0)[0] = 0;
  mask.Row(0, 0)[1] = 255;
  mask.Row(0, 0)[2] = 7;  // any non-zero mark keeps the view
  FillColour fill;
  fill.mean[0] = 100.5;
  fill.mean[1] = 127.5;
  fill.mean[2] = 60.2;
  CutOutResidual(side, mask, fill, container);
  // The ties go to the even neighbour, 100.5 to 100 and 127.5 to 128, and 60.2 rounds down.
  const uint8_t background[3] = {100, 128, 60};
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(container.Row(p, 0)[0], background[p]);
    EXPECT_EQ(container.Row(p, 0)[1], side.Row(p, 0)[1]);
    EXPECT_EQ(container.Row(p, 0)[2], side.Row(p, 0)[2]);
  }
}

// Sixteen pixels at a time and the tail, into another picture and in place.
TEST(ResidualCutOut, MatchesThePlainRuleOnRandomRowsOfManyWidths) {
  std::mt19937 random(15);
  // The widths lie below, at and just above multiples of 16, so rows with no full block, with no
  // tail and with both are covered.
  for (const int width : {1, 2, 3, 5, 8, 9, 15, 16, 17, 31, 33, 35, 64, 65, 67}) {
    for (const bool inPlace : {false, true}) {
      const int height = 3;
      CIYuv side(height, width, kYuv444), mask(height, width, kYuv400), container(height, width, kYuv444);
      for (int i = 0; i < side.GetFrameSize(); ++i) side.GetBuffer()[i] = static_cast<uint8_t>(random());
      // About half of the samples are zero and the rest take random values, so kept and filled
      // pixels alternate within a block and marks other than 255 occur.
      for (int i = 0; i < mask.GetLumaSize(); ++i) mask.GetBuffer()[i] = random() % 2 ? 0 : static_cast<uint8_t>(random());
      // The in-place run overwrites the side view, so the expected samples must come from a copy
      // made before the call.
      CIYuv original(height, width, kYuv444);
      std::copy(side.GetBuffer(), side.GetBuffer() + side.GetFrameSize(), original.GetBuffer());
      FillColour fill;
      fill.mean[0] = 16.4;
      fill.mean[1] = 200.5;
      fill.mean[2] = 301.0;
      CIYuv& target = inPlace ? side : container;
      CutOutResidual(side, mask, fill, target);
      // The fill values are 16.4 rounded down, the tie 200.5 taken to the even 200, and 301
      // clamped to 255.
      const uint8_t background[3] = {16, 200, 255};
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            ASSERT_EQ(target.Row(p, y)[x], mask.Row(0, y)[x] != 0 ? original.Row(p, y)[x] : background[p])
                << "width " << width << " plane " << p << " x " << x << " in place " << inPlace;
    }
  }
}

}  // namespace
