#include "viewsynth/CViewInterpolation.h"
#include "CameraFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/imgproc.hpp>

using view_synthesis::kYuv420;
using view_synthesis::kYuv444;
namespace {

using view_synthesis::CameraRecord;
using view_synthesis::CIYuv;
using view_synthesis::ScanDirection;
using view_synthesis::viewsynth::CameraTriple;
using view_synthesis::viewsynth::CViewInterpolation;

constexpr int kWidth = 48;
constexpr int kHeight = 32;
constexpr double kNear = 1000.0;
constexpr double kFar = 4000.0;
constexpr double kFocal = 480.0;  // disparities of 2.4 ... 9.6 pixels per 20 units of baseline

CameraRecord cameraAt(double x) {
  return testsupport::PinholeCamera(kFocal, (kWidth - 1) / 2.0, (kHeight - 1) / 2.0, x);
}

void fill(CIYuv& picture, int y, int u, int v) {
  const int values[3] = {y, u, v};
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < picture.PlaneHeight(p); ++r)
      std::memset(picture.Row(p, r), values[p], size_t(picture.PlaneWidth(p)));
}

// A far background (level 0) with a near block (level 255) in the middle.
void fillDepth(CIYuv& depth) {
  fill(depth, 0, 128, 128);
  for (int y = 8; y < 24; ++y)
    for (int x = 20; x < 28; ++x) depth.Row(0, y)[x] = 255;
}

// A textured centre view: luma varies along both axes, chroma along x.
void fillTexture(CIYuv& texture) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      texture.Row(0, y)[x] = uint8_t(30 + 3 * x + 2 * y);
      texture.Row(1, y)[x] = uint8_t(100 + x);
      texture.Row(2, y)[x] = uint8_t(160 - x);
    }
}

struct Inputs {
  CIYuv texture{kHeight, kWidth, kYuv444};
  CIYuv residual{kHeight, kWidth, kYuv444};
  CIYuv depth{kHeight, kWidth, kYuv444};
  CIYuv output{kHeight, kWidth, kYuv420};
  Inputs() { fillDepth(depth); }
};

TEST(Synthesize, TargetAtTheCentreCameraReproducesTheCentreView) {
  Inputs in;
  fillTexture(in.texture);
  fill(in.residual, 200, 90, 90);
  CIYuv view420(kHeight, kWidth, kYuv420);
  for (int y = 0; y < kHeight; ++y) std::memcpy(view420.Row(0, y), in.texture.Row(0, y), kWidth);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < kHeight / 2; ++y)
      for (int x = 0; x < kWidth / 2; ++x) view420.Row(p, y)[x] = in.texture.Row(p, 2 * y)[2 * x];
  // 4:4:4 chroma constant over each 2 x 2 block, as ConvertTo444 makes it.
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) in.texture.Row(p, y)[x] = view420.Row(p, y / 2)[x / 2];

  CViewInterpolation synthesizer;
  ASSERT_TRUE(synthesizer.InitSynthesizer(kWidth, kHeight, false, kNear, kFar, kNear, kFar, cameraAt(-50),
                                          cameraAt(0), cameraAt(0), cameraAt(0)));
  synthesizer.SetInputs(&in.texture, &in.residual, &in.depth, ScanDirection::RightToLeft);
  EXPECT_EQ(synthesizer.Synthesize(in.output, CameraTriple{}), 1);
  EXPECT_EQ(std::memcmp(in.output.GetBuffer(), view420.GetBuffer(), size_t(view420.GetFrameSize())), 0);
  EXPECT_EQ(cv::countNonZero(synthesizer.GetWarper(2).HoleMaskImage()), 0);
}

// Flat luma 50 in the centre view and 200 in the residual: the output takes
// the residual exactly on the view warp's holes widened by one pixel (also
// where the view warp itself had a colour), wherever the residual warp found one.
TEST(Synthesize, ResidualOverridesTheViewInsideTheWidenedHoles) {
  for (const ScanDirection direction : {ScanDirection::LeftToRight, ScanDirection::RightToLeft}) {
    Inputs in;
    fill(in.texture, 50, 128, 128);
    fill(in.residual, 200, 128, 128);
    CViewInterpolation synthesizer;
    // Left target between the left camera (-40) and the centre (0), or right target.
    const double side = direction == ScanDirection::RightToLeft ? -40 : 40;
    const double target = direction == ScanDirection::RightToLeft ? -20 : 20;
    ASSERT_TRUE(synthesizer.InitSynthesizer(kWidth, kHeight, false, kNear, kFar, kNear, kFar, cameraAt(side),
                                            cameraAt(0), cameraAt(0), cameraAt(target)));
    synthesizer.SetInputs(&in.texture, &in.residual, &in.depth, direction);
    synthesizer.Synthesize(in.output, CameraTriple{});

    const cv::Mat viewHoles = synthesizer.GetWarper(2).HoleMaskImage();
    cv::Mat widened;
    cv::dilate(viewHoles, widened, cv::Mat());
    cv::Mat nearResidualHoles;
    cv::dilate(synthesizer.GetWarper(3).HoleMaskImage(), nearResidualHoles, cv::Mat());
    ASSERT_GT(cv::countNonZero(viewHoles), 0);
    ASSERT_GT(cv::countNonZero(widened), cv::countNonZero(viewHoles));

    int overridden = 0, ring = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (nearResidualHoles.at<uint8_t>(y, x)) continue;  // inpainted and smoothed there
        const bool inWidened = widened.at<uint8_t>(y, x) != 0;
        ASSERT_EQ(in.output.Row(0, y)[x], inWidened ? 200 : 50) << int(direction) << ": " << y << "," << x;
        overridden += inWidened;
        ring += inWidened && !viewHoles.at<uint8_t>(y, x);
      }
    EXPECT_GT(overridden, 0);
    EXPECT_GT(ring, 0);  // pixels the view warp did supply, replaced by the residual
  }
}

TEST(Synthesize, PerFrameValuesRebuildTheDegenerateInitialGeometry) {
  Inputs in;
  fillTexture(in.texture);
  fill(in.residual, 200, 90, 90);
  CIYuv fixedOutput(kHeight, kWidth, kYuv420);

  CViewInterpolation fixed;
  ASSERT_TRUE(fixed.InitSynthesizer(kWidth, kHeight, false, kNear, kFar, kNear, kFar, cameraAt(-40), cameraAt(0),
                                    cameraAt(0), cameraAt(-20)));
  fixed.SetInputs(&in.texture, &in.residual, &in.depth, ScanDirection::RightToLeft);
  fixed.Synthesize(fixedOutput, CameraTriple{});

  // Per-frame value mode starts from ranges 0 and 0 and translations the
  // frames will replace.
  CViewInterpolation perFrame;
  ASSERT_TRUE(perFrame.InitSynthesizer(kWidth, kHeight, true, 0, 0, 0, 0, cameraAt(7), cameraAt(7), cameraAt(7),
                                       cameraAt(7)));
  perFrame.SetInputs(&in.texture, &in.residual, &in.depth, ScanDirection::RightToLeft);
  // Values that leave the geometry degenerate must not crash the synthesis.
  testing::internal::CaptureStdout();
  EXPECT_EQ(perFrame.Synthesize(in.output, CameraTriple{}), 1);
  perFrame.SetCameraValues({kNear, kFar, -40}, {kNear, kFar, 0}, {kNear, kFar, 0});
  perFrame.Synthesize(in.output, CameraTriple{0, 0, -20});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " V  V ");
  EXPECT_EQ(std::memcmp(in.output.GetBuffer(), fixedOutput.GetBuffer(), size_t(fixedOutput.GetFrameSize())), 0);
}

}  // namespace
