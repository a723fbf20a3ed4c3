/*
 * Checks the picture filters of CIYuv twice: first on small pictures with hand-computed results,
 * then by comparing whole frames with plain sample-by-sample reference functions on seeded random
 * content. The enlarging, sharpening and 1-2-1 filters are called on the target and read a
 * separate source, while edge smoothing changes a picture in place, steered by the luma of a
 * guide. Vertical enlargement leaves odd target columns alone, and a separate horizontal fill
 * computes them from the even ones. The reference functions restate the filters' rounding,
 * clamping and scan order, so a deliberate change to a filter needs the same change in its
 * reference and in the worked numbers.
 */
#include "common/CIYuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using view_synthesis::kYuv420;
using view_synthesis::kYuv444;
using view_synthesis::CIYuv;

namespace {

// Expected rows below sit exactly on this limit. The upsamplers see a step when the difference
// exceeds 5, so 100 and 105 still average to 103. SharpenDepthEdges wants less than 5 on its flat
// sides and more than 5 across the edge. Another value would invalidate the hand-computed results.
constexpr int kThreshold = 5;

// The mutable overload returns a reference and so serves as an assignment target; the const one
// returns int, which gtest prints as a number instead of a character. Neither checks its indices,
// so callers must stay inside the plane.
uint8_t& at(CIYuv& pic, int plane, int row, int col) { return pic.Row(plane, row)[col]; }
int at(const CIYuv& pic, int plane, int row, int col) { return pic.Row(plane, row)[col]; }

// Writes rows of luma values (-1 leaves a sample as it is).
void setLuma(CIYuv& pic, const std::vector<std::vector<int>>& rows) {
  // Rows and columns not listed keep their content, so a short list sets just the upper left part.
  // The list must not exceed the picture, since nothing here limits r or c.
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      if (rows[r][c] >= 0) at(pic, 0, int(r), int(c)) = uint8_t(rows[r][c]);
}
std::vector<int> lumaColumn(const CIYuv& pic, int col) {
  std::vector<int> out;
  for (int r = 0; r < pic.GetHeight(); ++r) out.push_back(at(pic, 0, r, col));
  return out;
}
std::vector<int> lumaRow(const CIYuv& pic, int row) {
  std::vector<int> out;
  for (int c = 0; c < pic.GetWidth(); ++c) out.push_back(at(pic, 0, row, c));
  return out;
}
// Goes through the plane's own height and width, so a subsampled chroma plane is filled without
// spilling into its neighbour.
void fillPlane(CIYuv& pic, int plane, uint8_t value) {
  for (int r = 0; r < pic.PlaneHeight(plane); ++r) std::memset(pic.Row(plane, r), value, pic.PlaneWidth(plane));
}
// Copies luma and chroma together, so comparing two results also catches a stray write in a plane
// the filter should have left alone.
std::vector<uint8_t> bytes(const CIYuv& pic) {
  return std::vector<uint8_t>(pic.GetBuffer(), pic.GetBuffer() + pic.GetFrameSize());
}

// ---- Worked examples ---------------------------------------------------------

struct ColumnCase {
  const char* name;
  // The lambdas bind the threshold and the chroma flag, which gives thresholded and averaging
  // filters one common signature.
  std::function<void(CIYuv& target, const CIYuv& source)> filter;
  bool spread;  // target column of source column 0 is 0 either way; spread targets are twice as wide
  // One luma value per source row, placed in column 0; expected holds twice as many, read from
  // column 0 of the target.
  std::vector<int> source;
  std::vector<int> expected;
};

// Even target rows copy the source rows, odd ones lie between two of them, and the last source row
// pairs with itself. Traced for {100, 105, 0}: 100 and 105 differ by 5, not more, giving (100 +
// 105 + 1) >> 1 = 103; 105 and 0 are a step, so the larger, 105, is taken; the final 0 pairs with
// itself and gives 0.
TEST(VerticalUpsamplers, FollowTheWorkedExamples) {
  const std::vector<ColumnCase> cases = {
      {"spread averages a small difference, rounding up", [](CIYuv& t, const CIYuv& s) { t.UpsampleRowsSpread(s, kThreshold, false); },
       true, {100, 103}, {100, 102, 103, 103}},
      {"spread takes the larger value across a step", [](CIYuv& t, const CIYuv& s) { t.UpsampleRowsSpread(s, kThreshold, false); },
       true, {100, 200}, {100, 200, 200, 200}},
      {"spread treats a difference equal to the threshold as flat", [](CIYuv& t, const CIYuv& s) { t.UpsampleRowsSpread(s, kThreshold, false); },
       true, {100, 105, 0}, {100, 103, 105, 105, 0, 0}},
      {"in place keeps the upper sample across a step", [](CIYuv& t, const CIYuv& s) { t.UpsampleRowsInPlace(s, kThreshold, false); },
       false, {100, 200}, {100, 100, 200, 200}},
      {"in place averages a small difference", [](CIYuv& t, const CIYuv& s) { t.UpsampleRowsInPlace(s, kThreshold, false); },
       false, {100, 103}, {100, 102, 103, 103}},
      {"averaging spread always averages", [](CIYuv& t, const CIYuv& s) { t.UpsampleRowsSpreadAvg(s); },
       true, {100, 200}, {100, 150, 200, 200}},
      {"averaging in place always averages", [](CIYuv& t, const CIYuv& s) { t.UpsampleRowsInPlaceAvg(s); },
       false, {100, 200}, {100, 150, 200, 200}},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int rows = int(c.source.size());
    CIYuv source(rows, 2, kYuv444);
    for (int r = 0; r < rows; ++r) {
      at(source, 0, r, 0) = uint8_t(c.source[r]);
      at(source, 0, r, 1) = 77;  // odd source column: in place never reads it
    }
    // Spreading sends source column x to target column 2x, so two source columns need four target
    // columns; the in-place variants keep the width and double just the height.
    CIYuv target(2 * rows, c.spread ? 4 : 2, kYuv444);
    // A new picture starts with luma 0, so the zeros expected in column 1 show that the filter
    // wrote nothing there. The 77 in the source would appear if an in-place variant copied odd
    // columns.
    c.filter(target, source);
    EXPECT_EQ(lumaColumn(target, 0), c.expected);
    // Odd target columns are left for the horizontal fill.
    EXPECT_EQ(lumaColumn(target, 1), std::vector<int>(2 * rows, 0));
  }
}

// The 99s stand in odd source columns and must not influence the result, because just the even
// columns carry data at this stage. In {10, 99, 30, 99} the pair 10 and 30 is a step, so column 1
// becomes 30. Column 3 has no even column to its right, so column 2 pairs with itself and 30 is
// repeated. At width 5, column 3 does have one: (14 + 18 + 1) >> 1 = 16.
TEST(FillOddColumns, AveragesOrTakesTheLargerAndRepeatsTheLastEvenColumn) {
  struct Case {
    const char* name;
    bool averaging;
    std::vector<int> row;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"small difference averaged", false, {10, 99, 14, 99}, {10, 12, 14, 14}},
      {"step takes the larger", false, {10, 99, 30, 99}, {10, 30, 30, 30}},
      {"step averaged by the twin", true, {10, 99, 30, 99}, {10, 20, 30, 30}},
      {"two columns copy the first", false, {40, 99}, {40, 40}},
      {"odd width pairs with the last even column", false, {10, 99, 14, 99, 18}, {10, 12, 14, 16, 18}},
      {"odd width of one", true, {42}, {42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = int(c.row.size());
    CIYuv source(2, width, kYuv444), target(2, width, kYuv444);
    // Both rows get the same content, so a filter that stopped after the first row would fail on
    // the second.
    setLuma(source, {c.row, c.row});
    if (c.averaging)
      target.FillOddColumnsAvg(source);
    else
      target.FillOddColumns(source, kThreshold, false);
    EXPECT_EQ(lumaRow(target, 0), c.expected);
    EXPECT_EQ(lumaRow(target, 1), c.expected);
  }
}

// For eight rows, band 1 is rows 0 to 3, band 2 rows 4 to 7 and band 3 the whole picture. Output
// starts at target row 0 whichever band is read, so band 2 puts its 50 from source row 4 there.
TEST(UpsampleBandSpread, ReadsOnlyItsBandAndFillsTheTargetFromRowZero) {
  CIYuv source(8, 1, kYuv444);
  const std::vector<int> values = {10, 20, 30, 40, 50, 60, 70, 80};
  for (int r = 0; r < 8; ++r) at(source, 0, r, 0) = uint8_t(values[r]);
  struct Case {
    int band;
    std::vector<int> expected;
  };
  // Rows 10 apart are steps: the odd rows take the larger; the band's last row pairs with itself.
  const std::vector<Case> cases = {
      {1, {10, 20, 20, 30, 30, 40, 40, 40}},
      {2, {50, 60, 60, 70, 70, 80, 80, 80}},
      {3, {10, 20, 20, 30, 30, 40, 40, 50, 50, 60, 60, 70, 70, 80, 80, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.band);
    // The height follows the expected list: eight rows for a half band, sixteen for the whole
    // source.
    CIYuv target(int(c.expected.size()), 2, kYuv444);
    target.UpsampleBandSpread(source, c.band, kThreshold, false);
    EXPECT_EQ(lumaColumn(target, 0), c.expected);
  }
  CIYuv target(8, 2, kYuv444);
  target.UpsampleBandSpreadAvg(source, 2);  // any band but 1 is the lower half
  // Averaging ignores the steps: 50 and 60 give (50 + 60 + 1) >> 1 = 55, where the thresholded
  // filter above gives 60. The closing 80 again pairs with itself.
  EXPECT_EQ(lumaColumn(target, 0), (std::vector<int>{50, 55, 60, 65, 70, 75, 80, 80}));
}

// HALF_QUARTER_STACK with an odd half height: a 3-row source has bands of one
// and two rows, each enlarged into a 3-row target.
TEST(UpsampleBandSpread, StaysInsideATargetShorterThanItsBand) {
  // Three rows split at 3 / 2 = 1: band 1 is row 0 and band 2 rows 1 and 2. Band 1 yields two
  // target rows and leaves the third untouched. Band 2 would yield four, and the fourth must be
  // dropped because the target has three.
  CIYuv source(3, 2, kYuv444);
  setLuma(source, {{10, 11}, {20, 21}, {30, 31}});
  // The chroma values run from 101 to 122 and so differ from the neutral 128; copying any of them
  // into a target, although the chroma flag is false, would be noticed below.
  for (int p = 1; p < 3; ++p)
    for (int r = 0; r < 3; ++r) at(source, p, r, 0) = at(source, p, r, 1) = uint8_t(100 + 10 * r + p);

  CIYuv upper(3, 4, kYuv444), lower(3, 4, kYuv444);
  upper.UpsampleBandSpread(source, 1, kThreshold, false);
  lower.UpsampleBandSpread(source, 2, kThreshold, false);
  EXPECT_EQ(lumaRow(upper, 0), (std::vector<int>{10, 0, 11, 0}));
  EXPECT_EQ(lumaRow(upper, 1), (std::vector<int>{10, 0, 11, 0}));
  EXPECT_EQ(lumaRow(upper, 2), (std::vector<int>{0, 0, 0, 0}));  // unwritten: initial value
  EXPECT_EQ(lumaRow(lower, 0), (std::vector<int>{20, 0, 21, 0}));
  EXPECT_EQ(lumaRow(lower, 1), (std::vector<int>{30, 0, 31, 0}));
  EXPECT_EQ(lumaRow(lower, 2), (std::vector<int>{30, 0, 31, 0}));
  // A luma write past the last row would land in U, which must stay neutral.
  for (const CIYuv* pic : {&upper, &lower})
    for (int p = 1; p < 3; ++p)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(at(*pic, p, r, c), 128);

  // The averaging twins have no chroma flag and work on three planes, so here the row limit is
  // checked for luma and chroma alike.
  CIYuv upperAvg(3, 4, kYuv444), lowerAvg(3, 4, kYuv444);
  upperAvg.UpsampleBandSpreadAvg(source, 1);
  lowerAvg.UpsampleBandSpreadAvg(source, 2);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(at(upperAvg, p, 1, 0), at(source, p, 0, 0));
    // The single row of band 1 fills target rows 0 and 1; row 2 keeps its initial value, which is
    // 0 in luma and 128 in chroma.
    EXPECT_EQ(at(upperAvg, p, 2, 0), p == 0 ? 0 : 128);
    // In luma this is (20 + 30 + 1) >> 1 = 25, from source rows 1 and 2.
    EXPECT_EQ(at(lowerAvg, p, 1, 0), (at(source, p, 1, 0) + at(source, p, 2, 0) + 1) >> 1);
    EXPECT_EQ(at(lowerAvg, p, 2, 0), at(source, p, 2, 0));
  }
}

TEST(FilterSizes, ATargetTooSmallForTheSourceStopsTheProgram) {
  // In this style gtest runs the binary again for the dying statement instead of continuing in a
  // plain fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first two targets break one rule at a time. For the 4 x 4 source, narrow has the needed 8
  // rows but 6 instead of 8 columns, and tooShort has the 8 columns but 2 instead of 8 rows.
  // EXPECT_DEATH also matches the message on stderr, so dying for another reason fails the test.
  CIYuv source(4, 4, kYuv444), narrow(8, 6, kYuv444), square(4, 4, kYuv444), tooShort(2, 8, kYuv444);
  EXPECT_DEATH(narrow.UpsampleRowsSpread(source, kThreshold, false), "too narrow");
  EXPECT_DEATH(tooShort.UpsampleRowsSpreadAvg(source), "too short");
  EXPECT_DEATH(tooShort.FillOddColumns(source, kThreshold, false), "smaller");
  EXPECT_DEATH(square.UpsampleBandSpread(source, 4, kThreshold, false), "band");
  // No SetUpsampleFilter call has been made on this picture, so UpsampleView has nothing selected
  // to run.
  EXPECT_DEATH(square.UpsampleView(source, 0), "no reference-view upsampler");
}

// The filter looks at eight samples and may rewrite the two in the middle. In row 0 both outer
// sides are flat and samples 1 and 6 differ by 100. Sample 3 (80) is 30 from the left level and 70
// from the right, so it becomes 50; sample 4 (120) is nearer to 150 and takes that. In row 1
// samples 5 and 7 differ by 10, so the row is copied unchanged.
TEST(SharpenDepthEdges, TurnsATwoSampleRampIntoAStep) {
  CIYuv source(2, 8, kYuv420), target(2, 8, kYuv420);
  setLuma(source, {{50, 50, 50, 80, 120, 150, 150, 150}, {50, 50, 50, 80, 120, 150, 150, 140}});
  fillPlane(source, 1, 7);
  EXPECT_TRUE(target.SharpenDepthEdges(source, kThreshold));
  EXPECT_EQ(lumaRow(target, 0), (std::vector<int>{50, 50, 50, 50, 150, 150, 150, 150}));
  EXPECT_EQ(lumaRow(target, 1), (std::vector<int>{50, 50, 50, 80, 120, 150, 150, 140}));  // far side not flat
  EXPECT_EQ(at(target, 1, 0, 0), 128);  // chroma untouched
  EXPECT_EQ(at(source, 0, 0, 3), 80);   // source never written

  // Seven columns leave no room for the eight-sample window, so the result is a plain copy, ramp
  // included.
  CIYuv shortSource(1, 7, kYuv444), shortTarget(1, 7, kYuv444);
  setLuma(shortSource, {{50, 50, 50, 80, 120, 150, 150}});
  shortTarget.SharpenDepthEdges(shortSource, kThreshold);
  EXPECT_EQ(lumaRow(shortTarget, 0), lumaRow(shortSource, 0));
}

// Weights are 1, 2, 1 with 2 added before the shift by two bits. Middle: (0 + 0 + 255 + 2) >> 2 =
// 64. Last sample, standing in for its missing neighbour: (0 + 510 + 255 + 2) >> 2 = 191. The same
// numbers as a column and as a row check both directions.
TEST(Smooth121, UsesTheEdgeSampleAsItsOwnNeighbour) {
  CIYuv column(3, 1, kYuv444), row(1, 3, kYuv444), out(3, 1, kYuv444), outRow(1, 3, kYuv444);
  setLuma(column, {{0}, {0}, {255}});
  setLuma(row, {{0, 0, 255}});
  EXPECT_TRUE(out.SmoothVertical121(column, false));
  EXPECT_TRUE(outRow.SmoothHorizontal121(row, false));
  EXPECT_EQ(lumaColumn(out, 0), (std::vector<int>{0, 64, 191}));
  EXPECT_EQ(lumaRow(outRow, 0), (std::vector<int>{0, 64, 191}));

  // With one sample both neighbours are the sample itself: (4 * 201 + 2) >> 2 = 201, so the value
  // must survive.
  CIYuv single(1, 1, kYuv444), singleOut(1, 1, kYuv444);
  at(single, 0, 0, 0) = 201;
  singleOut.SmoothHorizontal121(single, false);
  EXPECT_EQ(at(singleOut, 0, 0, 0), 201);
  singleOut.SmoothVertical121(single, false);
  EXPECT_EQ(at(singleOut, 0, 0, 0), 201);
}

TEST(SmoothAtDepthEdges, ChangesNothingUnderAFlatGuide) {
  std::mt19937 rng(7);
  CIYuv pic(9, 11, kYuv444), guide(9, 11, kYuv444);
  for (int i = 0; i < pic.GetFrameSize(); ++i) pic.GetBuffer()[i] = uint8_t(rng());
  // A step needs a strictly lower neighbour in the guide. A uniform 255 has none, which shows that
  // a high guide value by itself triggers nothing.
  fillPlane(guide, 0, 255);
  const std::vector<uint8_t> before = bytes(pic);
  pic.SmoothAtDepthEdges(guide);
  EXPECT_EQ(bytes(pic), before);
}

// The step is found at row 4, where the guide is 255 and the row above holds 0. With eight rows, 4
// is also the last row the vertical pass visits. The three averages build on one another, so their
// order determines the result. A single column gives the horizontal pass no position, so the
// numbers come from the vertical pass alone.
TEST(SmoothAtDepthEdges, BlendsTheFarSideOfOneStepInEveryPlane) {
  CIYuv pic(8, 1, kYuv444), guide(8, 1, kYuv444);
  for (int r = 0; r < 8; ++r) {
    at(guide, 0, r, 0) = r < 4 ? 0 : 255;
    for (int p = 0; p < 3; ++p) at(pic, p, r, 0) = uint8_t(r < 4 ? 10 : 200);
  }
  pic.SmoothAtDepthEdges(guide);
  // Row 3 := avg(200, 10) = 105, row 4 := avg(200, 105) = 153, row 2 := avg(105, 10) = 58.
  const std::vector<int> expected = {10, 10, 58, 105, 153, 200, 200, 200};
  for (int p = 0; p < 3; ++p) {
    std::vector<int> got;
    for (int r = 0; r < 8; ++r) got.push_back(at(pic, p, r, 0));
    EXPECT_EQ(got, expected) << "plane " << p;
  }
}

// The table accepts factor 1 with types 1 and 7 and refuses the factors 0, 2, 3 and 4. A refused
// call returns false and leaves an earlier selection in force.
TEST(ReferenceViewUpsampler, OnlyTheCopyCanBeSelected) {
  struct Case {
    int filterType, factor;
    bool selected;
  };
  const std::vector<Case> cases = {{1, 1, true}, {7, 1, true},  {0, 2, false}, {1, 2, false},
                                   {2, 4, false}, {1, 3, false}, {1, 0, false}};
  for (const Case& c : cases) {
    CIYuv pic(2, 2, kYuv444);
    EXPECT_EQ(pic.SetUpsampleFilter(c.filterType, c.factor), c.selected) << c.filterType << "/" << c.factor;
  }

  CIYuv source(3, 5, kYuv420), copy(3, 5, kYuv420), wide(3, 9, kYuv444);
  // The frame has 15 luma and 4 chroma bytes, so the values run from 1 to 55 without repeating,
  // and a sample copied from the wrong place is visible.
  for (int i = 0; i < source.GetFrameSize(); ++i) source.GetBuffer()[i] = uint8_t(3 * i + 1);
  ASSERT_TRUE(copy.SetUpsampleFilter(1, 1));
  EXPECT_FALSE(copy.SetUpsampleFilter(1, 2));  // refused, the copy stays selected
  EXPECT_TRUE(copy.UpsampleView(source, 0));
  EXPECT_EQ(bytes(copy), bytes(source));

  ASSERT_TRUE(wide.SetUpsampleFilter(1, 1));
  // The second argument is the margin on each side: 5 columns plus 2 on the left and 2 on the
  // right fill the width of 9. Margin samples repeat the first or last sample of the row.
  EXPECT_TRUE(wide.UpsampleView(source, 2));
  const std::vector<int> row = lumaRow(source, 1);
  EXPECT_EQ(lumaRow(wide, 1),
            (std::vector<int>{row[0], row[0], row[0], row[1], row[2], row[3], row[4], row[4], row[4]}));
  // Source chroma is 3 / 2 = 1 row of 5 / 2 = 2 samples. With two margin samples per side it
  // covers columns 0 to 5 of row 0, and the rest of the larger 4:4:4 plane stays at 128.
  EXPECT_EQ(at(wide, 1, 0, 0), at(source, 1, 0, 0));  // chroma 1 x 2 + margins
  EXPECT_EQ(at(wide, 1, 0, 5), at(source, 1, 0, 1));
  EXPECT_EQ(at(wide, 1, 0, 6), 128);  // past the chroma row with its margins
  EXPECT_EQ(at(wide, 1, 1, 0), 128);  // past the chroma rows
}

// ---- Comparison with a plain reference on random input ----------------------

enum class Between { Larger, Upper, Average };

// Argument order matters for Upper, which returns a at a step, so the upper row has to come first.
// For 100 and 105 the difference equals the threshold and each rule gives 103; for 100 and 200
// Larger gives 200, Upper 100 and Average 150.
int between(Between rule, int a, int b) {
  const bool edge = std::abs(a - b) > kThreshold;
  if (rule == Between::Average || !edge) return (a + b + 1) >> 1;
  return rule == Between::Larger ? std::max(a, b) : a;
}

// Writes that fall past the target's last row are dropped, as for an odd band.
void put(CIYuv& t, int p, int row, int col, int value) {
  // The row is checked against the plane's own height, so chroma gets its own limit. The column is
  // not checked: the target must be wide enough.
  if (row < t.PlaneHeight(p)) at(t, p, row, col) = uint8_t(value);
}

// Enlarges source rows begin to end - 1 into target rows counted from 0. Limiting r1 to end - 1
// makes the last row pair with itself and keeps the neighbouring band unread. Band 2 of seven rows
// has begin 3 and end 7, so k runs from 0 to 3 and target row 7 is dropped by put if the target
// has seven rows.
void refVertical(const CIYuv& s, CIYuv& t, int p, int begin, int end, bool spread, Between rule) {
  const int W = s.PlaneWidth(p);
  for (int i = begin; i < end; ++i) {
    const int k = i - begin, r1 = std::min(i + 1, end - 1);
    // Spreading takes each source column and doubles its index; in place it steps over the odd
    // columns, whose samples are neither read nor written.
    for (int x = 0; x < W; x += spread ? 1 : 2) {
      const int a = at(s, p, i, x), b = at(s, p, r1, x), col = spread ? 2 * x : x;
      put(t, p, 2 * k, col, a);
      put(t, p, 2 * k + 1, col, between(rule, a, b));
    }
  }
}

// lastEven is 4 for width 5, 2 for width 4 and 0 for width 1. Limiting x + 2 to it makes the last
// odd column of an even width repeat the even column before it. A chroma plane of width 0 skips
// the loop, so the negative lastEven is not used as an index.
void refFill(const CIYuv& s, CIYuv& t, int p, Between rule) {
  const int W = s.PlaneWidth(p), lastEven = W % 2 ? W - 1 : W - 2;
  for (int y = 0; y < s.PlaneHeight(p); ++y)
    for (int x = 0; x < W; x += 2) {
      const int a = at(s, p, y, x), b = at(s, p, y, std::min(x + 2, lastEven));
      at(t, p, y, x) = uint8_t(a);
      if (x + 1 < W) at(t, p, y, x + 1) = uint8_t(between(rule, a, b));
    }
}

void refSharpen(const CIYuv& s, CIYuv& t) {
  const int W = t.GetWidth();
  for (int y = 0; y < t.GetHeight(); ++y) {
    // The whole row is copied first, because a window rewrites at most two samples and narrow
    // pictures have no window.
    for (int x = 0; x < W; ++x) at(t, 0, y, x) = uint8_t(at(s, 0, y, x));
    // Windows read the source, so an earlier correction does not influence a later test. They do
    // overlap in the target: window x writes x + 4 and window x + 1 writes the same column as its
    // x + 3. The later one wins, so the scan must run from left to right.
    for (int x = 0; x < W - 7; ++x) {
      auto v = [&](int i) { return at(s, 0, y, x + i); };
      // These comparisons are strict on both sides: a difference of exactly 5 is neither flat nor
      // a step here, unlike in between, where it counts as flat.
      if (std::abs(v(0) - v(2)) < kThreshold && std::abs(v(5) - v(7)) < kThreshold &&
          std::abs(v(1) - v(6)) > kThreshold) {
        // A tie goes to the left level: with 50 and 150 on the sides, a sample of 100 is 50 away
        // from both and becomes 50.
        at(t, 0, y, x + 3) = uint8_t(std::abs(v(3) - v(5)) < std::abs(v(2) - v(3)) ? v(5) : v(2));
        at(t, 0, y, x + 4) = uint8_t(std::abs(v(4) - v(5)) < std::abs(v(2) - v(4)) ? v(5) : v(2));
      }
    }
  }
}

// Neighbours outside the plane are replaced by the edge sample through the min and max. Source and
// target must be different pictures, because a result written into s would be read again as a
// neighbour.
void refSmooth(const CIYuv& s, CIYuv& t, int p, bool vertical) {
  const int H = s.PlaneHeight(p), W = s.PlaneWidth(p);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int before = vertical ? at(s, p, std::max(y - 1, 0), x) : at(s, p, y, std::max(x - 1, 0));
      const int after = vertical ? at(s, p, std::min(y + 1, H - 1), x) : at(s, p, y, std::min(x + 1, W - 1));
      at(t, p, y, x) = uint8_t((before + 2 * at(s, p, y, x) + after + 2) >> 2);
    }
}

// Literal passes; a guide smaller than the picture counts as flat outside its
// plane: a step needs both positions inside it.
void refSmoothAtEdges(CIYuv& pic, const CIYuv& guide) {
  // The same y and x index the guide's luma for each plane, without scaling, so a 4:2:0 chroma
  // plane is compared with the upper left part of the guide.
  auto inside = [&](int y, int x) { return y < guide.GetHeight() && x < guide.GetWidth(); };
  // The second position is the higher side. The comparison has no threshold, so a guide difference
  // of 1 already counts as a step.
  auto step = [&](int ny, int nx, int y, int x) {
    return inside(y, x) && inside(ny, nx) && at(guide, 0, ny, nx) < at(guide, 0, y, x);
  };
  auto avg = [](int a, int b) { return uint8_t((a + b + 1) >> 1); };
  for (int p = 0; p < 3; ++p) {
    const int H = pic.PlaneHeight(p), W = pic.PlaneWidth(p);
    // Returns a reference into the picture being changed, so later positions read values that
    // earlier ones have already blended. The scan order is therefore part of the expected result.
    auto P = [&](int y, int x) -> uint8_t& { return at(pic, p, y, x); };
    // Position y touches rows y - 2 to y + 2. Stopping before H - 3 means row H - 2 is the lowest
    // one written, and a plane with fewer than six rows gets no vertical pass.
    for (int y = 2; y < H - 3; ++y)
      for (int x = 0; x < W; ++x) {
        if (step(y - 1, x, y, x)) {
          P(y - 1, x) = avg(P(y, x), P(y - 1, x));
          P(y, x) = avg(P(y, x), P(y - 1, x));
          P(y - 2, x) = avg(P(y - 1, x), P(y - 2, x));
        }
        // Tested separately from the step above, because a one-row ridge in the guide has both.
        // The second blend then starts from the row y that the first has just changed.
        if (step(y + 1, x, y, x)) {
          P(y + 1, x) = avg(P(y, x), P(y + 1, x));
          P(y, x) = avg(P(y, x), P(y + 1, x));
          P(y + 2, x) = avg(P(y + 1, x), P(y + 2, x));
        }
      }
    // Runs on the result of the vertical pass and covers all rows, including the top and bottom
    // ones. Columns x - 2 to x + 2 must exist, so at least five columns are needed.
    for (int y = 0; y < H; ++y)
      for (int x = 2; x < W - 2; ++x) {
        if (step(y, x - 1, y, x)) {
          P(y, x - 1) = avg(P(y, x), P(y, x - 1));
          P(y, x) = avg(P(y, x), P(y, x - 1));
          P(y, x - 2) = avg(P(y, x - 1), P(y, x - 2));
        }
        if (step(y, x + 1, y, x)) {
          P(y, x + 1) = avg(P(y, x), P(y, x + 1));
          P(y, x) = avg(P(y, x), P(y, x + 1));
          P(y, x + 2) = avg(P(y, x + 1), P(y, x + 2));
        }
      }
  }
}

// Depth-like content: flat runs with small wobbles and occasional steps, so
// that both sides of every threshold test occur.
void fillDepthLike(CIYuv& pic, std::mt19937& rng) {
  int v = 128;
  for (int i = 0; i < pic.GetFrameSize(); ++i) {
    // Out of 16 draws, one jumps to a new level, five move it by -4 to 4 and ten keep it. A wobble
    // stays below the threshold of 5, and the clamp stops it from wrapping between 0 and 255. The
    // level runs on across row and plane ends.
    const unsigned r = rng() % 16;
    if (r == 0) v = int(rng() % 256);
    else if (r < 6) v = std::clamp(v + int(rng() % 9) - 4, 0, 255);
    pic.GetBuffer()[i] = uint8_t(v);
  }
}
void fillRandom(CIYuv& pic, std::mt19937& rng) {
  for (int i = 0; i < pic.GetFrameSize(); ++i) pic.GetBuffer()[i] = uint8_t(rng());
}

// Height comes first, as in the picture's constructor: {3, 17} is three rows of seventeen samples.
struct Size {
  int height, width;
};
// Widths around the sixteen-column blocks of the vector rows, odd and even.
const Size kSizes[] = {{1, 1}, {2, 2}, {3, 5}, {4, 8}, {7, 9}, {8, 16}, {13, 31}, {16, 24}, {3, 17},
                       {2, 18}, {3, 19}, {2, 33}, {3, 34}, {2, 35}, {3, 64}, {2, 65}, {3, 66}, {2, 67}};

// Runs filter and reference on targets with identical random content (so
// unwritten samples must survive) and compares the whole frames.
void compare(const std::string& name, int format, int targetHeight, int targetWidth, const CIYuv& source,
             std::mt19937& rng, const std::function<void(CIYuv&)>& filter,
             const std::function<void(CIYuv&)>& reference) {
  CIYuv got(targetHeight, targetWidth, format), want(targetHeight, targetWidth, format);
  fillRandom(got, rng);
  // Both targets must start out equal, otherwise samples that neither side writes would differ.
  // The source is passed here just for the failure text; the two functions capture what they read.
  std::memcpy(want.GetBuffer(), got.GetBuffer(), size_t(got.GetFrameSize()));
  filter(got);
  reference(want);
  EXPECT_EQ(bytes(got), bytes(want)) << name << " on " << source.GetHeight() << " x " << source.GetWidth()
                                     << " format " << format;
}

TEST(FiltersMatchAPlainReference, OnRandomPicturesOfManySizes) {
  std::mt19937 rng(20240611);
  for (const int format : {kYuv444, kYuv420}) {
    for (const bool chroma : {false, true}) {
      // Without the chroma flag the reference changes luma alone, so the filter must leave the
      // random chroma bytes of the target as they were.
      const int planes = chroma ? 3 : 1;
      for (const Size sz : kSizes) {
        const int H = sz.height, W = sz.width;
        CIYuv src(H, W, format);
        fillDepthLike(src, rng);
        const auto each = [&](int count, const std::function<void(int)>& f) {
          for (int p = 0; p < count; ++p) f(p);
        };
        compare("UpsampleRowsSpread", format, 2 * H, 2 * W, src, rng,
                [&](CIYuv& t) { t.UpsampleRowsSpread(src, kThreshold, chroma); },
                [&](CIYuv& t) { each(planes, [&](int p) { refVertical(src, t, p, 0, src.PlaneHeight(p), true, Between::Larger); }); });
        compare("UpsampleRowsInPlace", format, 2 * H, W, src, rng,
                [&](CIYuv& t) { t.UpsampleRowsInPlace(src, kThreshold, chroma); },
                [&](CIYuv& t) { each(planes, [&](int p) { refVertical(src, t, p, 0, src.PlaneHeight(p), false, Between::Upper); }); });
        for (const int band : {1, 2, 3}) {
          // Bands 1 and 2 go into a target of the source's height, as in the
          // half-height stack; an odd height makes band 2 one row too long.
          const int targetRows = band == 3 ? 2 * H : H;
          // The split uses each plane's own height. With seven luma rows in 4:2:0, band 2 covers
          // luma rows 3 to 6, but rows 1 and 2 of the three chroma rows.
          const auto rowsOf = [band](int h, int& b, int& e) {
            b = band == 2 ? h / 2 : 0;
            e = band == 1 ? h / 2 : h;
          };
          compare("UpsampleBandSpread " + std::to_string(band), format, targetRows, 2 * W, src, rng,
                  [&](CIYuv& t) { t.UpsampleBandSpread(src, band, kThreshold, chroma); },
                  [&](CIYuv& t) {
                    each(planes, [&](int p) {
                      int b, e;
                      rowsOf(src.PlaneHeight(p), b, e);
                      refVertical(src, t, p, b, e, true, Between::Larger);
                    });
                  });
          // The averaging twin is compared for the two half bands. It takes no chroma flag, so the
          // second round of the flag loop would only repeat it.
          if (band == 3 || chroma) continue;
          compare("UpsampleBandSpreadAvg " + std::to_string(band), format, targetRows, 2 * W, src, rng,
                  [&](CIYuv& t) { t.UpsampleBandSpreadAvg(src, band); },
                  [&](CIYuv& t) {
                    each(3, [&](int p) {
                      int b, e;
                      rowsOf(src.PlaneHeight(p), b, e);
                      refVertical(src, t, p, b, e, true, Between::Average);
                    });
                  });
        }
        compare("FillOddColumns", format, H, W, src, rng, [&](CIYuv& t) { t.FillOddColumns(src, kThreshold, chroma); },
                [&](CIYuv& t) { each(planes, [&](int p) { refFill(src, t, p, Between::Larger); }); });
        compare("SmoothVertical121", format, H, W, src, rng, [&](CIYuv& t) { t.SmoothVertical121(src, chroma); },
                [&](CIYuv& t) { each(planes, [&](int p) { refSmooth(src, t, p, true); }); });
        compare("SmoothHorizontal121", format, H, W, src, rng, [&](CIYuv& t) { t.SmoothHorizontal121(src, chroma); },
                [&](CIYuv& t) { each(planes, [&](int p) { refSmooth(src, t, p, false); }); });
        if (chroma) continue;  // the rest take no chroma flag
        // The averaging filters work on three planes, hence the fixed 3 in their references
        // although chroma is false here.
        compare("UpsampleRowsSpreadAvg", format, 2 * H, 2 * W, src, rng, [&](CIYuv& t) { t.UpsampleRowsSpreadAvg(src); },
                [&](CIYuv& t) { each(3, [&](int p) { refVertical(src, t, p, 0, src.PlaneHeight(p), true, Between::Average); }); });
        compare("UpsampleRowsInPlaceAvg", format, 2 * H, W, src, rng, [&](CIYuv& t) { t.UpsampleRowsInPlaceAvg(src); },
                [&](CIYuv& t) { each(3, [&](int p) { refVertical(src, t, p, 0, src.PlaneHeight(p), false, Between::Average); }); });
        compare("FillOddColumnsAvg", format, H, W, src, rng, [&](CIYuv& t) { t.FillOddColumnsAvg(src); },
                [&](CIYuv& t) { each(3, [&](int p) { refFill(src, t, p, Between::Average); }); });
        // The reference writes luma only, so the frame comparison also requires untouched chroma.
        compare("SharpenDepthEdges", format, H, W, src, rng, [&](CIYuv& t) { t.SharpenDepthEdges(src, kThreshold); },
                [&](CIYuv& t) { refSharpen(src, t); });

        // Edge smoothing in place, guided by a two- or three-level mask.
        CIYuv guide(H, W, kYuv444);
        // About two thirds of the samples are 0, the rest 255 or 254. Neighbouring 254 and 255
        // form a step too, which checks that the guide comparison has no tolerance. The guide's
        // chroma keeps its initial value because just its luma is consulted.
        for (int i = 0; i < guide.GetLumaSize(); ++i) guide.GetBuffer()[i] = uint8_t(rng() % 3 ? 0 : 255 - rng() % 2);
        compare("SmoothAtDepthEdges", format, H, W, src, rng, [&](CIYuv& t) { t.SmoothAtDepthEdges(guide); },
                [&](CIYuv& t) { refSmoothAtEdges(t, guide); });
      }
    }
  }
}

// The half-height stack smooths an H-row picture with an H/2-row guide.
TEST(SmoothAtDepthEdges, SeesNoStepAtOrBelowTheEndOfAShorterGuide) {
  std::mt19937 rng(11);
  for (const Size sz : kSizes) {
    // The lower limit of 1 keeps the guide from becoming empty for a picture of one row.
    const int H = sz.height, W = sz.width, guideRows = std::max(1, H / 2);
    CIYuv guide(guideRows, W, kYuv444);
    for (int i = 0; i < guide.GetLumaSize(); ++i) guide.GetBuffer()[i] = uint8_t(rng() % 2 ? 0 : 255);
    CIYuv got(H, W, kYuv444), want(H, W, kYuv444);
    fillRandom(got, rng);
    std::memcpy(want.GetBuffer(), got.GetBuffer(), size_t(got.GetFrameSize()));
    const std::vector<uint8_t> before = bytes(got);
    got.SmoothAtDepthEdges(guide);
    refSmoothAtEdges(want, guide);
    EXPECT_EQ(bytes(got), bytes(want)) << H << " x " << W;
    // Only the far side of a step in the guide's rows reaches past them, by one row.
    const std::vector<uint8_t> after = bytes(got);
    for (int p = 0; p < 3; ++p)
      for (int r = guideRows + 1; r < H; ++r) {
        const size_t offset = size_t(got.Row(p, r) - got.GetBuffer());
        ASSERT_TRUE(std::equal(after.begin() + offset, after.begin() + offset + W, before.begin() + offset))
            << "plane " << p << " row " << r;
      }
  }
}

// Widths past the sixteen-column blocks of both passes and their tails, with
// guides of the picture's size, fewer columns or fewer rows, steps sparse or dense.
TEST(SmoothAtDepthEdges, MatchesThePlainReferenceAcrossBlocksAndTails) {
  std::mt19937 rng(303);
  const Size sizes[] = {{5, 17}, {6, 31}, {7, 32}, {6, 33}, {9, 34}, {8, 35}, {7, 64}, {8, 65}, {6, 66}, {10, 67}, {12, 130}};
  for (const int format : {kYuv444, kYuv420}) {
    for (const Size sz : sizes) {
      const int H = sz.height, W = sz.width;
      // Same size, three columns fewer, half the rows, and sixteen columns fewer. For width 17 the
      // last leaves a guide of one column, in which no horizontal step can exist.
      const Size guides[] = {{H, W}, {H, W - 3}, {std::max(1, H / 2), W}, {H, W - 16}};
      for (const Size g : guides) {
        for (const int density : {2, 9}) {
          CIYuv guide(g.height, g.width, kYuv444);
          int level = 0;
          for (int i = 0; i < guide.GetLumaSize(); ++i) {
            // The level is redrawn for about one sample in two or one in nine and picked from 0,
            // 120 and 240. Low density gives long flat runs, high density gives steps close
            // together, whose blends overlap.
            if (rng() % density == 0) level = int(rng() % 3) * 120;
            guide.GetBuffer()[i] = uint8_t(level);
          }
          CIYuv got(H, W, format), want(H, W, format);
          fillRandom(got, rng);
          std::memcpy(want.GetBuffer(), got.GetBuffer(), size_t(got.GetFrameSize()));
          got.SmoothAtDepthEdges(guide);
          refSmoothAtEdges(want, guide);
          ASSERT_EQ(bytes(got), bytes(want)) << H << " x " << W << " guide " << g.height << " x " << g.width
                                             << " format " << format << " density " << density;
        }
      }
    }
  }
}

// With nine rows the last position is row 5, whose writes reach down to row 7, so row 8 must
// survive even a random guide.
TEST(SmoothAtDepthEdges, VerticalPassNeverChangesTheLastRow) {
  std::mt19937 rng(5);
  CIYuv pic(9, 4, kYuv444), guide(9, 4, kYuv444);  // four columns: the horizontal pass has no position
  fillRandom(pic, rng);
  fillRandom(guide, rng);
  const std::vector<int> lastRow = lumaRow(pic, 8);
  pic.SmoothAtDepthEdges(guide);
  EXPECT_EQ(lumaRow(pic, 8), lastRow);
}

}  // namespace
