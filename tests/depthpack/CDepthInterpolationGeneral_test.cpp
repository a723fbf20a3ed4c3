#include "depthpack/CDepthInterpolationGeneral.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/CIYuvImage.h"
#include "depthpack/DepthMergeRules.h"
#include "CameraFixtures.h"

namespace view_synthesis::depthpack {
namespace {

constexpr int W = 40;
constexpr int H = 16;
constexpr double kNear = 100.0;
constexpr double kFar = 1000.0;

// Pinhole camera on the x axis looking along z; f = 100 px, so a camera 10
// units to the side shifts level 255 (Z = 100) by 10 px and level 0 by 1 px.
CameraRecord cameraAt(double x) {
  return testsupport::PinholeCamera(100.0, W / 2.0, H / 2.0, x);
}

using Map = std::vector<uint8_t>;  // H x W luma, row-major

Map lumaOf(const CIYuv& picture) {
  return Map(picture.GetBuffer(), picture.GetBuffer() + picture.GetLumaSize());
}

void setLuma(CIYuv& picture, const Map& map) { std::memcpy(picture.GetBuffer(), map.data(), map.size()); }

Map constantMap(uint8_t level) { return Map(size_t(W * H), level); }

// A far background with a near box: where it lands depends on which sample
// wins an overlap, that is on the scan direction.
Map boxScene() {
  Map m = constantMap(0);
  for (int y = 4; y < 12; ++y)
    for (int x = 14; x < 24; ++x) m[size_t(y * W + x)] = 255;
  return m;
}

Map randomMap(unsigned seed) {
  std::mt19937 rng(seed);
  Map m(size_t(W * H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) m[size_t(y * W + x)] = uint8_t(40 + 3 * x + 2 * y + int(rng() % 20));
  return m;
}

cv::Mat imageOf(Map& m) { return cv::Mat(H, W, CV_8UC1, m.data()); }

// The warp and clean-up of one input as the merge defines it, built from the
// warping core directly.
Map referenceFilled(const Map& input, const CameraRecord& from, const CameraRecord& to, ScanDirection direction) {
  CIYuv source(H, W, kYuv420);
  setLuma(source, input);
  CameraPairWarper warper;
  EXPECT_TRUE(warper.InitWarper(W, H, false, kNear, kFar, from, to));
  EXPECT_TRUE(warper.xForwardWarpDepth(source.Rows(0), direction, WarpRule::LastWinsFillUnwritten));
  CIYuv filled(H, W, kYuv400), mask(H, W, kYuv400);
  cv::Mat filledImage = view_synthesis::LumaImage(filled), maskImage = view_synthesis::LumaImage(mask);
  cv::medianBlur(view_synthesis::LumaImage(warper.GetWarpedDepth()), filledImage, 3);
  cv::medianBlur(view_synthesis::LumaImage(warper.GetHoleMask()), maskImage, 3);
  CameraPairWarper::xFillDepthHoles(filled, mask);
  return lumaOf(filled);
}

struct Engine {
  CDepthInterpolationGeneral engine;
  CIYuv a{H, W, kYuv420}, b{H, W, kYuv420}, c{H, W, kYuv420}, out{H, W, kYuv444};
  CameraRecord cameraA, cameraB, cameraC, merge;

  bool init(ThirdMap third, bool perFrame = false) {
    return engine.Init(W, H, perFrame, third, {&cameraA, kNear, kFar}, {&cameraB, kNear, kFar},
                       {&cameraC, kNear, kFar}, merge);
  }
  bool merge3(const Map& ma, const Map& mb, const Map& mc, const CameraFrameValues values[4] = nullptr,
              const MergeSamples& used = MergeSamples()) {
    setLuma(a, ma);
    setLuma(b, mb);
    setLuma(c, mc);
    const CameraFrameValues none;
    return engine.Merge(a, b, &c, out, values ? values[0] : none, values ? values[1] : none,
                        values ? values[2] : none, values ? values[3] : none, used);
  }
};

TEST(DepthMerge, TwoViewMergeAtTheInputCamerasIsTheRoundedMeanOfTheFilteredMaps) {
  Engine e;
  e.cameraA = e.cameraB = e.merge = cameraAt(0.0);
  ASSERT_TRUE(e.init(ThirdMap::None));
  Map ma = randomMap(1), mb = randomMap(2);
  setLuma(e.a, ma);
  setLuma(e.b, mb);
  ASSERT_TRUE(e.engine.Merge(e.a, e.b, nullptr, e.out, {}, {}, {}, {}));

  Map fa(ma.size()), fb(mb.size()), mean(ma.size()), sharp(ma.size()), expected(ma.size());
  cv::Mat faImage = imageOf(fa), fbImage = imageOf(fb), expectedImage = imageOf(expected);
  cv::medianBlur(imageOf(ma), faImage, 3);
  cv::medianBlur(imageOf(mb), fbImage, 3);
  EXPECT_EQ(lumaOf(e.engine.GetFilledMap(0)), fa);  // identity warp: nothing but the median moved
  EXPECT_EQ(lumaOf(e.engine.GetFilledMap(1)), fb);
  for (int y = 0; y < H; ++y) {
    meanOfTwoRow(&fa[size_t(y * W)], &fb[size_t(y * W)], &mean[size_t(y * W)], W);
    sharpenDepthEdgesRow(&mean[size_t(y * W)], &sharp[size_t(y * W)], W, kMergeSharpenThreshold);
  }
  cv::medianBlur(imageOf(sharp), expectedImage, 5);
  EXPECT_EQ(lumaOf(e.out), expected);
  for (int i = e.out.GetLumaSize(); i < e.out.GetFrameSize(); ++i) ASSERT_EQ(e.out.GetBuffer()[i], 128);
}

TEST(DepthMerge, APackedSampleGridGivesTheFullMergeAtItsSamples) {
  // The packing's grids (rows 0, step, ..., every second column) against the
  // merge of every sample, on maps warped from three cameras.
  for (int rowStep : {1, 2, 4}) {
    SCOPED_TRACE("row step " + std::to_string(rowStep));
    Engine full, sampled;
    for (Engine* e : {&full, &sampled}) {
      e->cameraA = cameraAt(-4.0);
      e->cameraB = cameraAt(4.0);
      e->cameraC = e->merge = cameraAt(0.0);
      ASSERT_TRUE(e->init(ThirdMap::Unwarped));
    }
    const Map ma = randomMap(7), mb = randomMap(8), mc = randomMap(9);
    ASSERT_TRUE(full.merge3(ma, mb, mc));
    MergeSamples grid;
    grid.rowStep = rowStep;
    grid.columnStep = 2;
    ASSERT_TRUE(sampled.merge3(ma, mb, mc, nullptr, grid));
    const Map expected = lumaOf(full.out), got = lumaOf(sampled.out);
    for (int y = 0; y < H; y += rowStep)
      for (int x = 0; x < W; x += 2) ASSERT_EQ(got[size_t(y * W + x)], expected[size_t(y * W + x)]) << y << " " << x;
  }
}

TEST(DepthMerge, WarpsALeftToRightBRightToLeftAndCLeftToRight) {
  Engine e;
  e.cameraA = e.cameraB = e.cameraC = cameraAt(10.0);
  e.merge = cameraAt(0.0);
  ASSERT_TRUE(e.init(ThirdMap::Warped));
  const Map scene = boxScene();
  ASSERT_TRUE(e.merge3(scene, scene, scene));

  const Map leftToRight = referenceFilled(scene, e.cameraA, e.merge, ScanDirection::LeftToRight);
  const Map rightToLeft = referenceFilled(scene, e.cameraA, e.merge, ScanDirection::RightToLeft);
  ASSERT_NE(leftToRight, rightToLeft) << "the scene must show the scan direction";
  EXPECT_EQ(lumaOf(e.engine.GetFilledMap(0)), leftToRight);
  EXPECT_EQ(lumaOf(e.engine.GetFilledMap(1)), rightToLeft);
  EXPECT_EQ(lumaOf(e.engine.GetFilledMap(2)), leftToRight);
}

TEST(DepthMerge, OddModesTakeTheCentreMapAsReadAndTheStackModesWarpIt) {
  // A and B sit at the merge camera and are flat: 10 and 200. C lies 10 to
  // the right and holds a vertical band at level 100 on level 50; the median
  // of three is then C's map, moved only if C is warped.
  Map band = constantMap(50);
  for (int y = 0; y < H; ++y)
    for (int x = 16; x < 28; ++x) band[size_t(y * W + x)] = 100;

  Engine odd;
  odd.cameraA = odd.cameraB = odd.merge = cameraAt(0.0);
  odd.cameraC = cameraAt(10.0);
  ASSERT_TRUE(odd.init(ThirdMap::Unwarped));
  ASSERT_TRUE(odd.merge3(constantMap(10), constantMap(200), band));
  EXPECT_EQ(lumaOf(odd.out), band);

  Engine stack;
  stack.cameraA = stack.cameraB = stack.merge = cameraAt(0.0);
  stack.cameraC = cameraAt(10.0);
  ASSERT_TRUE(stack.init(ThirdMap::Warped));
  ASSERT_TRUE(stack.merge3(constantMap(10), constantMap(200), band));
  const Map out = lumaOf(stack.out);
  // Level 100 lies at Z = 220.8 and moves 4.5 px, level 50 (Z = 361.7) 2.8 px:
  // the gap at the left edge takes the band, the background written after
  // the band covers its right edge. The band spans columns 19 .. 30.
  for (int x = 0; x < W; ++x) EXPECT_EQ(out[size_t(8 * W + x)], x >= 19 && x <= 30 ? 100 : 50) << "column " << x;
}

TEST(DepthMerge, PerFrameValuesMoveTheSourceAndTheMergeCamera) {
  const Map ma = boxScene(), mb = randomMap(3), mc = randomMap(4);
  // Fixed geometry: A at 20, B at -10, C at 5, merge camera at 2.
  Engine fixed;
  fixed.cameraA = cameraAt(20.0);
  fixed.cameraB = cameraAt(-10.0);
  fixed.cameraC = cameraAt(5.0);
  fixed.merge = cameraAt(2.0);
  ASSERT_TRUE(fixed.init(ThirdMap::Warped));
  ASSERT_TRUE(fixed.merge3(ma, mb, mc));

  // The same geometry reached from cameras all at 0 through per-frame translations.
  Engine perFrame;
  perFrame.cameraA = perFrame.cameraB = perFrame.cameraC = perFrame.merge = cameraAt(0.0);
  ASSERT_TRUE(perFrame.init(ThirdMap::Warped, true));
  const CameraFrameValues values[4] = {{kNear, kFar, 20.0}, {kNear, kFar, -10.0}, {kNear, kFar, 5.0}, {0.0, 0.0, 2.0}};
  ASSERT_TRUE(perFrame.merge3(ma, mb, mc, values));
  EXPECT_EQ(lumaOf(perFrame.out), lumaOf(fixed.out));

  // Outside per-frame value mode the values are not used.
  Engine ignoring;
  ignoring.cameraA = ignoring.cameraB = ignoring.cameraC = ignoring.merge = cameraAt(0.0);
  ASSERT_TRUE(ignoring.init(ThirdMap::Warped, false));
  ASSERT_TRUE(ignoring.merge3(ma, mb, mc, values));
  EXPECT_NE(lumaOf(ignoring.out), lumaOf(fixed.out));
}

TEST(DepthMerge, WorksOnTheSmallestPictures) {
  for (int size : {2, 4}) {
    CDepthInterpolationGeneral engine;
    const CameraRecord camera = cameraAt(0.0);
    ASSERT_TRUE(engine.Init(size, size, false, ThirdMap::Warped, {&camera, kNear, kFar}, {&camera, kNear, kFar},
                            {&camera, kNear, kFar}, camera));
    CIYuv in(size, size, kYuv420), out(size, size, kYuv444);
    std::memset(in.GetBuffer(), 77, size_t(in.GetLumaSize()));
    ASSERT_TRUE(engine.Merge(in, in, &in, out, {}, {}, {}, {}));
    for (int i = 0; i < out.GetLumaSize(); ++i) EXPECT_EQ(out.GetBuffer()[i], 77);
  }
}

}  // namespace
}  // namespace view_synthesis::depthpack
