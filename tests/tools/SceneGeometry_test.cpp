#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/CIYuv.h"
#include "common/CameraPairWarper.h"
#include "common/CameraParameterFile.h"
#include "tools/DepthLevel.h"
#include "tools/SceneRenderer.h"
#include "tools/YuvPsnr.h"

using namespace view_synthesis;
using namespace view_synthesis::tools;
using testsupport::TempDir;

namespace {

constexpr int kWidth = 256, kHeight = 192;

// A generated scene read back from its files, as the programs see it.
class GeneratedScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.seed = 3;
    const auto r =
        testsupport::run(testsupport::binDir() + "/mkscene --size 256x192 --seed 3 --out " + dir->path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const CameraStepMessages messages{"open failed", "not found: ", false, CameraMatchPolicy::LastOccurrence, ""};
    ASSERT_EQ(
        ReadCameraParameters(dir->file("cameras.txt"),
                             {{"cam1", &cam1, true}, {"cam2", &cam2, true}, {"cam3", &cam3, true}}, messages),
        CameraStepResult::Read);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static bool read(const std::string& name, CIYuv& picture) {
    std::FILE* f = std::fopen(dir->file(name).c_str(), "rb");
    if (!f) return false;
    const bool ok = picture.ReadOneFrame(f, 0);
    std::fclose(f);
    return ok;
  }
  static TempDir* dir;
  static SceneSettings settings;
  static CameraRecord cam1, cam2, cam3;
};
TempDir* GeneratedScene::dir = nullptr;
SceneSettings GeneratedScene::settings;
CameraRecord GeneratedScene::cam1, GeneratedScene::cam2, GeneratedScene::cam3;

TEST_F(GeneratedScene, CoreHomographiesCarryCentrePixelsToWhereTheSceneProjectsThem) {
  CIYuv depth2(kHeight, kWidth, kYuv420), depth1(kHeight, kWidth, kYuv420);
  ASSERT_TRUE(read("depth2.yuv", depth2));
  ASSERT_TRUE(read("depth1.yuv", depth1));
  CameraPairWarper warper;
  ASSERT_TRUE(warper.InitWarper(kWidth, kHeight, false, settings.nearDepth, settings.farDepth, cam2, cam1));
  const SceneRenderer scene(settings);
  const PinholeIntrinsics& k = scene.Intrinsics();
  const double leftX = cam1.t[0];
  // The depth level rounds 1/Z by at most half a level: that bounds the
  // horizontal error of the homography of the level against the exact point,
  // up to the precision of the homography fit.
  const double halfStep = 0.5 * (1.0 / settings.nearDepth - 1.0 / settings.farDepth) / 255.0;
  const double bound = k.focal * settings.baseline * halfStep + 1e-4;
  int inside = 0, sameSurface = 0, moved = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int level = depth2.Row(0, y)[x];
      double mappedX = 0.0, mappedY = 0.0;
      CameraPairWarper::MapPoint(warper.GetForwardHomography(level), x, y, mappedX, mappedY);
      // The scene's own answer: the world point seen at (x, y) from camera 2,
      // projected into camera 1.
      const double z = scene.TraceDepth(cam2.t[0], 0, x, y);
      const double worldX = cam2.t[0] + z * (x - k.cx) / k.focal;
      const double worldY = z * (y - k.cy) / k.focal;
      const double u = k.cx + k.focal * (worldX - leftX) / z;
      const double v = k.cy + k.focal * worldY / z;
      ASSERT_NEAR(mappedY, v, 1e-4) << x << "," << y;
      ASSERT_NEAR(mappedX, u, bound) << x << "," << y << " level " << level;
      // Camera 1 is on the left: everything moves to the right, nearer more.
      ASSERT_GT(mappedX, x - 1e-9);
      if (mappedX > x + 1.0) ++moved;
      int column = 0, row = 0;
      if (!CameraPairWarper::MapRounded(warper.GetForwardHomography(level), x, y, column, row)) continue;
      if (column < 0 || column >= kWidth || row < 0 || row >= kHeight) continue;
      ++inside;
      if (std::abs(int(depth1.Row(0, row)[column]) - level) <= 2) ++sameSurface;
    }
  }
  EXPECT_GT(moved, kWidth * kHeight / 2);
  // Where the point lands, camera 1's own depth map mostly shows the same
  // surface (the rest: occlusions and depth edges).
  EXPECT_GT(sameSurface, inside * 9 / 10) << sameSurface << " of " << inside;
}

// Forward-warps the luma of camera 2 into the target of the warper, nearest
// level wins; coverage marks the written pixels.
void warpLuma(const CameraPairWarper& warper, const CIYuv& texture, const CIYuv& depth, CIYuv& out,
              CIYuv& holes) {
  std::vector<int> written(size_t(kWidth) * kHeight, -1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int level = depth.Row(0, y)[x];
      int column = 0, row = 0;
      if (!CameraPairWarper::MapRounded(warper.GetForwardHomography(level), x, y, column, row)) continue;
      if (column < 0 || column >= kWidth || row < 0 || row >= kHeight) continue;
      int& best = written[size_t(row) * kWidth + size_t(column)];
      if (level < best) continue;
      best = level;
      out.Row(0, row)[column] = texture.Row(0, y)[x];
    }
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      holes.Row(0, y)[x] = written[size_t(y) * kWidth + size_t(x)] < 0 ? 255 : 0;
  }
}

TEST_F(GeneratedScene, CentreTextureWarpedToTheLeftCameraMatchesItsRendering) {
  CIYuv texture2(kHeight, kWidth, kYuv420), depth2(kHeight, kWidth, kYuv420), texture1(kHeight, kWidth, kYuv420);
  ASSERT_TRUE(read("view2.yuv", texture2));
  ASSERT_TRUE(read("depth2.yuv", depth2));
  ASSERT_TRUE(read("view1.yuv", texture1));
  CameraPairWarper toLeft, toRight;
  ASSERT_TRUE(toLeft.InitWarper(kWidth, kHeight, false, settings.nearDepth, settings.farDepth, cam2, cam1));
  // Negative control: the same shift in the wrong direction.
  ASSERT_TRUE(toRight.InitWarper(kWidth, kHeight, false, settings.nearDepth, settings.farDepth, cam2, cam3));

  auto psnrOverCovered = [&](const CameraPairWarper& warper, double& covered) {
    CIYuv warped(kHeight, kWidth, kYuv420), holes(kHeight, kWidth, kYuv420);
    warpLuma(warper, texture2, depth2, warped, holes);
    const FrameError e = CompareFrames(warped, texture1, &holes);
    covered = double(e.planes[0].samples) / (kWidth * kHeight);
    return PsnrOf(e.planes[0]);
  };
  double covered = 0.0, coveredWrong = 0.0;
  const double psnr = psnrOverCovered(toLeft, covered);
  const double wrong = psnrOverCovered(toRight, coveredWrong);
  const CIYuv* unwarpedMask = nullptr;
  const double unwarped = PsnrOf(CompareFrames(texture2, texture1, unwarpedMask).planes[0]);
  std::cout << "camera 2 luma warped to camera 1: " << FormatPsnr(psnr) << " dB over " << 100.0 * covered
            << " % covered; unwarped " << FormatPsnr(unwarped) << " dB; warped the wrong way "
            << FormatPsnr(wrong) << " dB\n";
  RecordProperty("WarpedPsnr", FormatPsnr(psnr));
  EXPECT_GT(covered, 0.9);
  EXPECT_GT(psnr, 28.0);  // measured 30.03 dB at 256x192, seed 3 (36.22 dB at 1024x768)
  EXPECT_LT(wrong, psnr - 10.0);
  EXPECT_LT(unwarped, psnr - 10.0);
}

}  // namespace
