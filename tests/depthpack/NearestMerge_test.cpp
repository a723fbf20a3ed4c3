// depthpack's MergeRule NEAREST: the maps carried to the merge camera into a
// z-buffer, unreached positions filled along their rows.
#include "depthpack/NearestMerge.h"

#include <gtest/gtest.h>

#include <vector>

#include "CameraFixtures.h"

namespace view_synthesis::depthpack {
namespace {

constexpr int W = 40;
constexpr int H = 16;

// f = 100 px: a camera 10 units to the side shifts level 255 (Z = 100) by 10 px and level 0 (Z = 1000) by 1 px.
CameraRecord cameraAt(double x) { return testsupport::PinholeCamera(100.0, W / 2.0, H / 2.0, x); }

using Map = std::vector<uint8_t>;

std::vector<const uint8_t*> rowsOf(const Map& map) {
  std::vector<const uint8_t*> rows;
  for (int y = 0; y < H; ++y) rows.push_back(map.data() + size_t(y) * W);
  return rows;
}

Map merged(const std::vector<NearestSource>& sources) {
  Map out(size_t(W) * H, 77);
  std::vector<uint8_t*> rows;
  for (int y = 0; y < H; ++y) rows.push_back(out.data() + size_t(y) * W);
  std::vector<int16_t> scratch;
  MergeNearest(sources, W, H, rows.data(), scratch);
  return out;
}

TEST(MergeRule, TheChoicesAreMedianAndNearest) {
  MergeRule rule = MergeRule::Nearest;
  EXPECT_TRUE(ParseMergeRule("MEDIAN", &rule));
  EXPECT_EQ(rule, MergeRule::Median);
  EXPECT_TRUE(ParseMergeRule("NEAREST", &rule));
  EXPECT_EQ(rule, MergeRule::Nearest);
  for (const char* text : {"", "nearest", "MEAN", "NEAREST "}) EXPECT_FALSE(ParseMergeRule(text, nullptr)) << text;
  EXPECT_STREQ(kDefaultMergeRule, "MEDIAN");
}

struct FillCase {
  const char* name;
  std::vector<int16_t> row, expected;
};

TEST(FillUnreached, FlatGapsInterpolateStepsTakeTheFartherDepthEdgesTheirNeighbour) {
  const FillCase cases[] = {
      {"flat gap", {10, -1, -1, 13}, {10, 11, 12, 13}},
      {"flat gap, halves round up", {10, -1, 11}, {10, 11, 11}},
      {"falling flat gap", {13, -1, -1, 10}, {13, 12, 11, 10}},
      {"step of 4 levels", {10, -1, -1, 14}, {10, 10, 10, 14}},
      {"disocclusion", {200, -1, -1, 20}, {200, 20, 20, 20}},
      {"left edge", {-1, -1, 50, 60}, {50, 50, 50, 60}},
      {"right edge", {50, 60, -1}, {50, 60, 60}},
      {"nothing reached", {-1, -1, -1}, {0, 0, 0}},
      {"nothing missing", {5, 250, 0}, {5, 250, 0}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> row = c.row;
    FillUnreached(row.data(), int(row.size()));
    EXPECT_EQ(row, c.expected);
  }
}

TEST(MergeNearest, MapsAtTheMergeCameraGiveTheirSampleWiseMaximum) {
  Map a(size_t(W) * H), b(size_t(W) * H);
  for (int i = 0; i < W * H; ++i) {
    a[size_t(i)] = uint8_t((i * 37) % 251);
    b[size_t(i)] = uint8_t((i * 53 + 11) % 241);
  }
  CameraPairWarper same;  // a camera warped to itself: every sample stays
  ASSERT_TRUE(same.InitWarper(W, H, false, 100.0, 1000.0, cameraAt(0.0), cameraAt(0.0)));
  const auto rowsA = rowsOf(a), rowsB = rowsOf(b);
  const Map out = merged({{rowsA.data(), nullptr}, {rowsB.data(), &same}});
  for (int i = 0; i < W * H; ++i) ASSERT_EQ(out[size_t(i)], std::max(a[size_t(i)], b[size_t(i)])) << i;
}

// A near box (level 255, columns 14 ... 23, rows 4 ... 11) before a far
// background, seen from 10 units to the side: the box moves 10 px and hides
// the background landing there; the background moves 1 px, and the gap it
// leaves beside the box takes the background's depth.
TEST(MergeNearest, TheNearerDepthWinsAndDisocclusionsTakeTheBackground) {
  Map box(size_t(W) * H, 0);
  for (int y = 4; y < 12; ++y)
    for (int x = 14; x < 24; ++x) box[size_t(y) * W + size_t(x)] = 255;
  CameraPairWarper warper;
  ASSERT_TRUE(warper.InitWarper(W, H, false, 100.0, 1000.0, cameraAt(10.0), cameraAt(0.0)));
  const auto rows = rowsOf(box);
  const Map out = merged({{rows.data(), &warper}});
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const bool inBox = y >= 4 && y < 12 && x >= 24 && x < 34;
      ASSERT_EQ(out[size_t(y) * W + size_t(x)], inBox ? 255 : 0) << y << "," << x;
    }
  }
}

}  // namespace
}  // namespace view_synthesis::depthpack
