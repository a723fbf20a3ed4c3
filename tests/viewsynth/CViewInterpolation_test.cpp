#include "viewsynth/CViewInterpolation.h"
#include "CameraFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "viewsynth/ViewModes.h"

using view_synthesis::kYuv420;
using view_synthesis::kYuv444;
namespace {

using view_synthesis::CameraRecord;
using view_synthesis::CIYuv;
using view_synthesis::ScanDirection;
using view_synthesis::viewsynth::CameraTriple;
using view_synthesis::viewsynth::CViewInterpolation;
using view_synthesis::viewsynth::ModeFamily;
using view_synthesis::viewsynth::RolesOf;
using view_synthesis::viewsynth::SynthesisWarp;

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
  cv::Mat smoothed;  // the depth map's 5 x 5 median, as the caller of a synthesis makes it
  Inputs() {
    fillDepth(depth);
    cv::medianBlur(cv::Mat(kHeight, kWidth, CV_8UC1, depth.Rows(0)[0]), smoothed, 5);
  }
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
  synthesizer.SetInputs(&in.texture, &in.residual, &in.depth, ScanDirection::RightToLeft, &in.smoothed);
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
    synthesizer.SetInputs(&in.texture, &in.residual, &in.depth, direction, &in.smoothed);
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
  fixed.SetInputs(&in.texture, &in.residual, &in.depth, ScanDirection::RightToLeft, &in.smoothed);
  fixed.Synthesize(fixedOutput, CameraTriple{});

  // Per-frame value mode starts from ranges 0 and 0 and translations the
  // frames will replace.
  CViewInterpolation perFrame;
  ASSERT_TRUE(perFrame.InitSynthesizer(kWidth, kHeight, true, 0, 0, 0, 0, cameraAt(7), cameraAt(7), cameraAt(7),
                                       cameraAt(7)));
  perFrame.SetInputs(&in.texture, &in.residual, &in.depth, ScanDirection::RightToLeft, &in.smoothed);
  // Values that leave the geometry degenerate must not crash the synthesis.
  std::string console;
  EXPECT_EQ(perFrame.Synthesize(in.output, CameraTriple{}, &console), 1);
  perFrame.SetCameraValues({kNear, kFar, -40}, {kNear, kFar, 0}, {kNear, kFar, 0});
  perFrame.Synthesize(in.output, CameraTriple{0, 0, -20}, &console);
  EXPECT_EQ(console, " V  V ");
  EXPECT_EQ(std::memcmp(in.output.GetBuffer(), fixedOutput.GetBuffer(), size_t(fixedOutput.GetFrameSize())), 0);
}

// ---- Scan directions: W1 (depth, reference camera -> target), W2 (centre view,
// centre camera -> target) and W3 (residual, side camera -> target) each follow the
// x positions of their own two cameras, in fixed and in per-frame value mode. Each
// case synthesizes a target, then runs the synthesizer's warpers again on the same
// inputs with the expected directions (same outputs) and with one direction turned
// round (a different output wherever the two cameras differ).

// Directions as the tables below write them: 1 left to right, 2 right to left.
constexpr ScanDirection kLtoR = ScanDirection::LeftToRight;
constexpr ScanDirection kRtoL = ScanDirection::RightToLeft;
ScanDirection directionOf(int d) { return d == 1 ? kLtoR : kRtoL; }
ScanDirection turnedRound(ScanDirection d) { return d == kLtoR ? kRtoL : kLtoR; }

std::array<const uint8_t* const*, 3> planesOf(const CIYuv& picture) {
  return {picture.Rows(0), picture.Rows(1), picture.Rows(2)};
}

std::vector<uint8_t*> rowsOf(cv::Mat& image) {
  std::vector<uint8_t*> rows(size_t(image.rows));
  for (int y = 0; y < image.rows; ++y) rows[size_t(y)] = image.ptr<uint8_t>(y);
  return rows;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// What the three warps of the last synthesis produced.
struct WarpResults {
  cv::Mat depth, depthHoles;        // W1
  cv::Mat viewHoles;                // W2
  cv::Mat residualHoles, residual;  // W3
};

WarpResults lastResults(CViewInterpolation& synthesizer) {
  return {synthesizer.GetWarper(1).WarpedDepthImage().clone(), synthesizer.GetWarper(1).HoleMaskImage().clone(),
          synthesizer.GetWarper(2).HoleMaskImage().clone(), synthesizer.GetWarper(3).HoleMaskImage().clone(),
          synthesizer.GetWarper(3).GetColour().clone()};
}

// Runs the synthesizer's three warpers again on the inputs of its last synthesis
// (W2 and W3 still read the target depth it made) with the given directions.
WarpResults rerun(CViewInterpolation& synthesizer, const Inputs& in, const ScanDirection directions[3]) {
  cv::Mat smoothed = in.smoothed.clone();
  const std::vector<uint8_t*> smoothedRows = rowsOf(smoothed);
  synthesizer.GetWarper(1).xForwardWarpDepth(smoothedRows.data(), directions[0]);
  synthesizer.GetWarper(2).xWarpTexture(planesOf(in.texture), directions[1], nullptr);
  cv::Mat widened;
  cv::dilate(synthesizer.GetWarper(2).HoleMaskImage(), widened, cv::Mat());
  const std::vector<uint8_t*> widenedRows = rowsOf(widened);
  // As the synthesis runs it: pixels outside the mask keep their colour.
  synthesizer.GetWarper(3).xWarpTexture(planesOf(in.residual), directions[2], widenedRows.data(), nullptr, true);
  return lastResults(synthesizer);
}

// The directions the synthesizer reports and used, checked by running its warpers again.
void expectDirections(CViewInterpolation& synthesizer, const Inputs& in, const ScanDirection expected[3],
                      const double sourceX[3], double targetX) {
  const SynthesisWarp warps[3] = {SynthesisWarp::Depth, SynthesisWarp::View, SynthesisWarp::Residual};
  for (int w = 0; w < 3; ++w)
    EXPECT_TRUE(synthesizer.ScanDirectionOf(warps[w]) == expected[w]) << "W" << w + 1;

  const WarpResults synthesized = lastResults(synthesizer);
  const WarpResults again = rerun(synthesizer, in, expected);
  EXPECT_TRUE(same(again.depth, synthesized.depth) && same(again.depthHoles, synthesized.depthHoles)) << "W1";
  EXPECT_TRUE(same(again.viewHoles, synthesized.viewHoles)) << "W2";
  EXPECT_TRUE(same(again.residualHoles, synthesized.residualHoles) && same(again.residual, synthesized.residual))
      << "W3";

  // The fixture tells the two directions apart for the depth and view warps
  // whenever their cameras differ; at equal x both directions agree.
  for (int w = 0; w < 2; ++w) {
    ScanDirection turned[3] = {expected[0], expected[1], expected[2]};
    turned[w] = turnedRound(turned[w]);
    const WarpResults other = rerun(synthesizer, in, turned);
    const bool differs = w == 0 ? !same(other.depth, synthesized.depth) : !same(other.viewHoles, synthesized.viewHoles);
    EXPECT_EQ(differs, sourceX[w] != targetX) << "W" << w + 1 << " turned round";
  }
}

struct Placement {
  const char* what;
  ModeFamily family;
  int slot;  // 0-3: targets 1-4, 4-7: targets 6-9
  double side, centre, reference, target;  // x of the cameras
  int w1, w2, w3;                          // expected directions
};

// Cameras 1, 2, 3 at -40, 0, +40; stack and two-view depth maps at -20 (target 3) and
// +20 (target 7), odd-mode depth at the centre camera.
const Placement kPlacements[] = {
    {"stack T1 at camera 1", ModeFamily::Stack, 0, -40, 0, -20, -40, 2, 2, 2},
    {"stack T2 left of the reference", ModeFamily::Stack, 1, -40, 0, -20, -30, 2, 2, 2},
    {"stack T3 at the reference", ModeFamily::Stack, 2, -40, 0, -20, -20, 2, 2, 2},
    {"stack T4 right of the reference", ModeFamily::Stack, 3, -40, 0, -20, -10, 1, 2, 2},
    {"stack T6 left of the reference", ModeFamily::Stack, 4, 40, 0, 20, 10, 2, 1, 1},
    {"stack T7 at the reference", ModeFamily::Stack, 5, 40, 0, 20, 20, 1, 1, 1},
    {"stack T8 right of the reference", ModeFamily::Stack, 6, 40, 0, 20, 30, 1, 1, 1},
    {"stack T9 at camera 3", ModeFamily::Stack, 7, 40, 0, 20, 40, 1, 1, 1},
    {"stack T9 at the centre camera", ModeFamily::Stack, 7, 40, 0, 20, 0, 2, 1, 1},
    {"two-view T1 left of the reference", ModeFamily::TwoView, 0, -40, 0, -20, -30, 2, 2, 2},
    {"two-view T3 at the reference", ModeFamily::TwoView, 2, -40, 0, -20, -20, 2, 2, 2},
    {"two-view T4 right of the reference", ModeFamily::TwoView, 3, -40, 0, -20, -10, 1, 2, 2},
    {"odd T2 left of the centre", ModeFamily::Odd, 1, -40, 0, 0, -20, 2, 2, 2},
    {"odd T4 at the centre camera", ModeFamily::Odd, 3, -40, 0, 0, 0, 2, 2, 2},
    {"odd T6 at the centre camera", ModeFamily::Odd, 4, 40, 0, 0, 0, 1, 1, 1},
    {"odd T8 right of the centre", ModeFamily::Odd, 6, 40, 0, 0, 20, 1, 1, 1},
};

TEST(WarpScanDirection, EachWarpFollowsItsCamerasForEveryTargetPlacement) {
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.what);
    Inputs in;
    fillTexture(in.texture);
    fillTexture(in.residual);
    CViewInterpolation synthesizer;
    ASSERT_TRUE(synthesizer.InitSynthesizer(kWidth, kHeight, false, kNear, kFar, kNear, kFar, cameraAt(p.side),
                                            cameraAt(p.centre), cameraAt(p.reference), cameraAt(p.target)));
    synthesizer.SetInputs(&in.texture, &in.residual, &in.depth, RolesOf(p.family, p.slot).sideDirection, &in.smoothed);
    ASSERT_EQ(synthesizer.Synthesize(in.output, CameraTriple{}), 1);
    const ScanDirection expected[3] = {directionOf(p.w1), directionOf(p.w2), directionOf(p.w3)};
    const double sources[3] = {p.reference, p.centre, p.side};
    expectDirections(synthesizer, in, expected, sources, p.target);
  }
}

// Per-frame value mode: the cameras move from frame to frame (the reference across
// the target, then the centre and side cameras to the other side of it); every
// frame's warps follow the cameras as that frame's values place them.
TEST(WarpScanDirection, PerFrameCameraMovesTurnTheWarpsRound) {
  struct Frame {
    double side, centre, reference, target;
    int w1, w2, w3;
  };
  struct Run {
    const char* what;
    int slot;
    std::vector<Frame> frames;
  };
  const Run runs[] = {
      {"stack T4",
       3,
       {{-40, 0, -20, -10, 1, 2, 2},
        {-40, 0, -5, -10, 2, 2, 2},     // the reference moved right of the target
        {-40, 0, -10, -10, 2, 2, 2},    // at the target: the left side's direction
        {-40, 0, -20, -30, 2, 2, 2},    // the target moved left of the reference
        {-20, -35, -20, -30, 2, 1, 1}}},  // centre left, side right of the target
      {"stack T8",
       6,
       {{40, 0, 20, 30, 1, 1, 1},
        {40, 0, 35, 30, 2, 1, 1},
        {40, 0, 30, 30, 1, 1, 1},     // at the target: the right side's direction
        {40, 0, 20, 10, 2, 1, 1},
        {20, 32, 35, 30, 2, 2, 2}}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    Inputs in;
    fillTexture(in.texture);
    fillTexture(in.residual);
    CViewInterpolation synthesizer;
    // The per-frame values replace the translations of the set-up.
    ASSERT_TRUE(synthesizer.InitSynthesizer(kWidth, kHeight, true, kNear, kFar, kNear, kFar, cameraAt(7),
                                            cameraAt(7), cameraAt(7), cameraAt(7)));
    synthesizer.SetInputs(&in.texture, &in.residual, &in.depth, RolesOf(ModeFamily::Stack, run.slot).sideDirection, &in.smoothed);
    for (size_t f = 0; f < run.frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      const Frame& frame = run.frames[f];
      synthesizer.SetCameraValues({kNear, kFar, frame.side}, {kNear, kFar, frame.centre},
                                  {kNear, kFar, frame.reference});
      std::string console;
      ASSERT_EQ(synthesizer.Synthesize(in.output, CameraTriple{kNear, kFar, frame.target}, &console), 1);
      EXPECT_EQ(console, " V ");
      const ScanDirection expected[3] = {directionOf(frame.w1), directionOf(frame.w2), directionOf(frame.w3)};
      const double sources[3] = {frame.reference, frame.centre, frame.side};
      expectDirections(synthesizer, in, expected, sources, frame.target);
    }
  }
}

// A warp whose cameras share x takes its side's direction, whatever the mode.
TEST(WarpScanDirection, EqualPositionsTakeTheSideDirection) {
  for (const ModeFamily family : {ModeFamily::TwoView, ModeFamily::Stack, ModeFamily::Odd}) {
    for (int slot = 0; slot < 4; ++slot) EXPECT_TRUE(RolesOf(family, slot).sideDirection == kRtoL) << slot;
    if (family == ModeFamily::TwoView) continue;
    for (int slot = 4; slot < 8; ++slot) EXPECT_TRUE(RolesOf(family, slot).sideDirection == kLtoR) << slot;
  }
  for (const SynthesisWarp warp : {SynthesisWarp::Depth, SynthesisWarp::View, SynthesisWarp::Residual}) {
    EXPECT_TRUE(view_synthesis::viewsynth::WarpScanDirection(warp, 12.5, 12.5, kRtoL) == kRtoL);
    EXPECT_TRUE(view_synthesis::viewsynth::WarpScanDirection(warp, -3.0, -3.0, kLtoR) == kLtoR);
  }
  // A synthesizer not yet set up has no cameras: its side's direction, no crash.
  CViewInterpolation idle;
  Inputs in;
  idle.SetInputs(&in.texture, &in.residual, &in.depth, kRtoL, &in.smoothed);
  EXPECT_TRUE(idle.ScanDirectionOf(SynthesisWarp::Residual) == kRtoL);
}

}  // namespace
