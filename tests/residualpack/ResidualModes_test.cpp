/*
 * Checks how a residual mode and a picture size become the geometry of the packed frames, and that
 * the mode table agrees with the common one. GeometryOf is compared with fixed numbers at 1024 x
 * 768, with an odd half height, and with the layouts of kReaderModes at several sizes. The last
 * test covers the parsing of the offset setting.
 */
#include "residualpack/ResidualModes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/PackedModes.h"

using namespace view_synthesis::residualpack;

namespace {

// In each row of the table the right part starts where the left ends, and both together make
// dataRows. The left rows times the row step give the view height: HALF_QUARTER_STACK has 192 x 4
// = 768. A frame may be taller than its data, as in QUARTER_L with 384 data rows in 768.
struct GeometryCase {
  const char* mode;
  int depthBindWidth, depthBindHeight;
  int frameWidth, frameHeight;
  int dataRows, leftRows, rightStart, rightRows, rowStep;
};

class ModeGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ModeGeometry, At1024x768FollowsTheLayoutTables) {
  const GeometryCase c = GetParam();
  const ResidualMode* mode = nullptr;
  for (const ResidualMode& row : ResidualModeTable()) {
    // The pointer is used after the loop, so the table must outlive it. A name that is not found
    // leaves it null, and the assertion below stops the test before it is dereferenced.
    if (std::string(row.name) == c.mode) mode = &row;
  }
  ASSERT_NE(mode, nullptr);
  const PackedGeometry g = GeometryOf(*mode, 1024, 768);
  EXPECT_EQ(g.depthBindWidth, c.depthBindWidth);
  EXPECT_EQ(g.depthBindHeight, c.depthBindHeight);
  EXPECT_EQ(g.frameWidth, c.frameWidth);
  EXPECT_EQ(g.frameHeight, c.frameHeight);
  EXPECT_EQ(g.dataRows, c.dataRows);
  EXPECT_EQ(g.leftRows, c.leftRows);
  EXPECT_EQ(g.rightStart, c.rightStart);
  EXPECT_EQ(g.rightRows, c.rightRows);
  EXPECT_EQ(g.sourceRowStep, c.rowStep);
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, ModeGeometry,
    ::testing::Values(GeometryCase{"QUARTER", 512, 384, 512, 384, 384, 384, 384, 0, 2},
                      GeometryCase{"QUARTER_L", 512, 384, 1024, 768, 384, 384, 384, 0, 2},
                      GeometryCase{"QUARTER_STACK", 512, 768, 512, 768, 768, 384, 384, 384, 2},
                      GeometryCase{"HALF_QUARTER_STACK", 512, 384, 512, 768, 384, 192, 192, 192, 4},
                      GeometryCase{"QUARTER_ODD", 512, 384, 512, 768, 768, 384, 384, 384, 2},
                      GeometryCase{"QUARTER_ODD_L", 512, 384, 1024, 768, 768, 384, 384, 384, 2},
                      GeometryCase{"FULL_ODD_L", 1024, 768, 1024, 768, 768, 384, 384, 384, 2}));

TEST(ModeTable, HasTheSevenCodesInOrderWithTheirViewCounts) {
  const auto rows = ResidualModeRows();
  ASSERT_EQ(rows.size(), 7u);
  // Codes are neither indexes nor sorted: 13 stands second, and 9 belongs to no mode, so its
  // lookup gives null.
  const int codes[] = {3, 13, 4, 6, 7, 8, 10};
  const int views[] = {2, 2, 3, 3, 3, 3, 3};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].code, codes[i]);
    EXPECT_EQ(rows[i].views, views[i]);
  }
  EXPECT_EQ(FindResidualMode(9), nullptr);
  EXPECT_TRUE(FindResidualMode(8)->depthAtCentre);
  EXPECT_FALSE(FindResidualMode(4)->depthAtCentre);
}

TEST(ModeGeometry, HalfQuarterStackWithAnOddHalfHeightGivesTheRightSideTheExtraRow) {
  // Halving 545 as an integer gives 272 rows to the left, and the right takes the remaining 273,
  // so that the two parts still add up to the data rows.
  const PackedGeometry g = GeometryOf(*FindResidualMode(6), 8, 1092 - 2);  // H/2 = 545, t = 272
  EXPECT_EQ(g.leftRows, 272);
  EXPECT_EQ(g.rightStart, 272);
  EXPECT_EQ(g.rightRows, 273);
  EXPECT_EQ(g.dataRows, 545);
  // The last right row reads view row 4 x 272 = 1088, inside the 1090-row view.
  EXPECT_LT(4 * (g.rightRows - 1), 1090);
}

// The frames residualpack reads and writes are those of the common mode table
// (the sizes its --list-modes prints for the scripts), at any even picture size.
TEST(ModeGeometry, FramesAreTheSizesOfTheCommonModeTable) {
  using view_synthesis::DepthBindOf;
  using view_synthesis::kReaderModes;
  // The loop pairs both tables by index, so they must have the same length and the same order; a
  // shorter one would be read past its end.
  ASSERT_EQ(ResidualModeTable().size(), kReaderModes.size());
  for (size_t i = 0; i < kReaderModes.size(); ++i) {
    const view_synthesis::ReaderMode& common = kReaderModes[i];
    const ResidualMode& mode = ResidualModeTable()[i];
    SCOPED_TRACE(common.mode);
    EXPECT_STREQ(mode.name, common.mode);
    EXPECT_EQ(mode.code, common.code);
    const view_synthesis::PackedLayout& depth = DepthBindOf(common).layout;
    const view_synthesis::PackedLayout& residuals = common.residualsBind;
    // The height 1090 is the hard case: its half, 545, is odd and it does not divide by four,
    // whereas 768 and 368 do.
    for (const auto& [w, h] : {std::pair{1024, 768}, std::pair{8, 1090}, std::pair{456, 368}}) {
      const PackedGeometry g = GeometryOf(mode, w, h);
      EXPECT_EQ(g.depthBindWidth, depth.FrameWidth(w));
      EXPECT_EQ(g.depthBindHeight, depth.FrameHeight(h));
      EXPECT_EQ(g.frameWidth, residuals.FrameWidth(w));
      EXPECT_EQ(g.frameHeight, residuals.FrameHeight(h));
      EXPECT_EQ(g.dataRows, h / residuals.dataHeightDivisor);
      EXPECT_EQ(g.sourceRowStep, residuals.RowStep());
      // A layout has rows for the right side exactly when it has two bands.
      EXPECT_EQ(g.rightRows > 0, residuals.bands == 2);
    }
  }
}

TEST(OffsetTable, AcceptsYesNoAndEmptyOnlyAsWritten) {
  bool flag = false;
  EXPECT_TRUE(ParseOffset("YES", &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(ParseOffset("NO", &flag));
  EXPECT_FALSE(flag);
  // The NO above has already cleared the flag, so it is set again here to show that the next call
  // really writes false.
  flag = true;
  EXPECT_TRUE(ParseOffset("", &flag));
  EXPECT_FALSE(flag);
  // The match is exact: lower case and a trailing blank are both refused.
  EXPECT_FALSE(ParseOffset("yes", &flag));
  EXPECT_FALSE(ParseOffset("YES ", &flag));
}

}  // namespace
