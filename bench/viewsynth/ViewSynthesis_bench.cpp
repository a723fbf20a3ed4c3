// Steps of one synthesized target and whole frames of the decoder at 1024 x 768
// on a procedural scene: a slanted background, discs and bars at nearer depths,
// textured with gradients, stripes and noise.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "common/CIYuv.h"
#include "common/dsp/Dsp.h"
#include "viewsynth/CSubSep.h"
#include "viewsynth/CViewInterpolation.h"
#include "viewsynth/HoleInpainting.h"
#include "viewsynth/TextureWarp.h"
#include "CameraFixtures.h"
#include "common/CIYuvImage.h"

using view_synthesis::kYuv420;
using view_synthesis::kYuv444;
namespace {

using view_synthesis::CameraRecord;
using view_synthesis::CIYuv;
using view_synthesis::ScanDirection;
using namespace view_synthesis::viewsynth;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr double kNear = 1000.0;
constexpr double kFar = 5000.0;
constexpr double kFocal = 1000.0;

CameraRecord cameraAt(double x) {
  return testsupport::PinholeCamera(kFocal, kWidth / 2.0, kHeight / 2.0, x);
}

// Depth level of the scene at a pixel of the centre camera.
uint8_t sceneDepth(int x, int y) {
  // Runs from level 20 at the left edge to 20 + 1023 * 40 / 1024 = 59 at the right.
  int level = 20 + (x * 40) / kWidth;  // slanted background
  const struct { int cx, cy, r, level; } discs[] = {
      {250, 300, 110, 140}, {700, 420, 150, 200}, {520, 180, 60, 240}, {860, 650, 80, 110}};
  // Taking the maximum keeps the nearer surface, as a higher level is nearer. Pixel (700, 420) has
  // background level 47 and lies in the second disc, so it gets 200.
  for (const auto& d : discs)
    if ((x - d.cx) * (x - d.cx) + (y - d.cy) * (y - d.cy) < d.r * d.r) level = std::max(level, d.level);
  if (x > 400 && x < 412) level = std::max(level, 180);  // thin pole
  // The bar is slanted too: its level climbs from 90 at column 0 to 119 at column 299.
  if (y > 600 && y < 700 && x < 300) level = std::max(level, 90 + x / 10);
  return uint8_t(level);
}

void fillTexture(CIYuv& picture, unsigned seed) {
  // A fixed seed repeats the same noise on every run with the same C library. Another seed changes
  // only the noise; gradient, stripes and chroma stay the same.
  std::srand(seed);
  for (int y = 0; y < picture.GetHeight(); ++y)
    for (int x = 0; x < picture.GetWidth(); ++x) {
      const int stripes = ((x / 7 + y / 11) % 2) * 30;
      // The terms peak at 119 + 30 + 60 + 23 = 232, so the sum fits in uint8_t. A quarter of the
      // depth level makes each object stand out in brightness at its own outline.
      picture.Row(0, y)[x] = uint8_t((x * 120) / kWidth + stripes + sceneDepth(x, y) / 4 + std::rand() % 24);
    }
  // The row factor p gives U and V different slants; both stay between 100 and 159.
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < picture.PlaneHeight(p); ++y)
      for (int x = 0; x < picture.PlaneWidth(p); ++x) picture.Row(p, y)[x] = uint8_t(100 + (x + p * y) % 60);
}

// The inputs and the synthesizer that is given their addresses live in one object, so they last
// equally long. Only the Y plane of depth is painted; its chroma keeps the 128 of a fresh picture.
struct Scene {
  CIYuv texture{kHeight, kWidth, kYuv444};
  CIYuv residual{kHeight, kWidth, kYuv444};
  CIYuv depth{kHeight, kWidth, kYuv444};
  CViewInterpolation synthesizer;
  CIYuv output{kHeight, kWidth, kYuv420};
  cv::Mat smoothed{kHeight, kWidth, CV_8UC1};

  Scene() {
    fillTexture(texture, 1);
    fillTexture(residual, 2);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) depth.Row(0, y)[x] = sceneDepth(x, y);
    // Target 2 of an odd mode: side camera 1 at -50, centre at 0, target at -20.
    synthesizer.InitSynthesizer(kWidth, kHeight, false, kNear, kFar, kNear, kFar, cameraAt(-50), cameraAt(0),
                                cameraAt(0), cameraAt(-20));
    // The median writes through row pointers into the memory of smoothed, which therefore must be
    // filled before SetInputs hands it over.
    std::vector<uint8_t*> smoothedRows(kHeight);
    for (int y = 0; y < kHeight; ++y) smoothedRows[size_t(y)] = smoothed.ptr<uint8_t>(y);
    view_synthesis::dsp::Median5x5(depth.Rows(0), smoothedRows.data(), kWidth, kHeight);
    synthesizer.SetInputs(&texture, &residual, &depth, ScanDirection::RightToLeft, &smoothed);
  }
};

// Built on the first call and then shared by every benchmark here, so the costly painting happens
// once. Each benchmark calls this before its loop, which keeps the construction out of the timing.
Scene& scene() {
  static Scene s;
  return s;
}

// Call it after the loop, when the iteration count is final. One iteration counts as 1024 * 768 =
// 786432 items, also for steps that touch only the holes.
void setPixels(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_SynthesizeOneTarget(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) s.synthesizer.Synthesize(s.output, CameraTriple{});
  setPixels(state);
}
BENCHMARK(BM_SynthesizeOneTarget)->Unit(benchmark::kMillisecond);

// Steps 3-7: median of the map, forward warp, medians, hole fill.
void BM_DepthWarp(benchmark::State& state) {
  Scene& s = scene();
  // A full synthesis before the loop brings the shared warpers to the same state whichever
  // benchmark ran earlier. The other single-step benchmarks begin the same way.
  s.synthesizer.Synthesize(s.output, CameraTriple{});
  CViewInterpolation& depthWarper = s.synthesizer.GetWarper(1);
  cv::Mat smoothed(kHeight, kWidth, CV_8UC1), targetDepth(kHeight, kWidth, CV_8UC1), holes(kHeight, kWidth, CV_8UC1);
  for (auto _ : state) {
    std::vector<uint8_t*> rows(kHeight), d(kHeight), h(kHeight);
    for (int y = 0; y < kHeight; ++y) {
      rows[size_t(y)] = smoothed.ptr<uint8_t>(y);
      d[size_t(y)] = targetDepth.ptr<uint8_t>(y);
      h[size_t(y)] = holes.ptr<uint8_t>(y);
    }
    // Each stage reads what the one before it wrote: smoothed depth, warped depth and mask, then
    // their medians. The fill works in place on d and h, and the medians rewrite both in the next
    // iteration, so it always starts with unfilled holes.
    view_synthesis::dsp::Median5x5(s.depth.Rows(0), rows.data(), kWidth, kHeight);
    depthWarper.xForwardWarpDepth(rows.data(), ScanDirection::RightToLeft);
    view_synthesis::dsp::Median3x3(depthWarper.GetWarpedDepth().Rows(0), d.data(), kWidth, kHeight);
    view_synthesis::dsp::Median3x3(depthWarper.GetHoleMask().Rows(0), h.data(), kWidth, kHeight);
    CViewInterpolation::xFillDepthHoles(d.data(), h.data(), kWidth, kHeight);
  }
  setPixels(state);
}
BENCHMARK(BM_DepthWarp)->Unit(benchmark::kMillisecond);

void BM_ForwardWarpOnly(benchmark::State& state) {
  Scene& s = scene();
  s.synthesizer.Synthesize(s.output, CameraTriple{});
  CViewInterpolation& depthWarper = s.synthesizer.GetWarper(1);
  std::vector<const uint8_t*> rows(kHeight);
  // Takes the scene's depth without the median that BM_DepthWarp applies first. The row table is
  // built before the loop, so the warp alone is timed.
  for (int y = 0; y < kHeight; ++y) rows[size_t(y)] = s.depth.Row(0, y);
  for (auto _ : state) depthWarper.xForwardWarpDepth(rows.data(), ScanDirection::RightToLeft);
  setPixels(state);
}
BENCHMARK(BM_ForwardWarpOnly)->Unit(benchmark::kMillisecond);

// Step 8: the centre view through the warped depth (full occlusion search).
void BM_ViewTextureWarp(benchmark::State& state) {
  Scene& s = scene();
  s.synthesizer.Synthesize(s.output, CameraTriple{});
  CViewInterpolation& viewWarper = s.synthesizer.GetWarper(2);
  const std::array<const uint8_t* const*, 3> planes = {s.texture.Rows(0), s.texture.Rows(1),
                                                       s.texture.Rows(2)};
  // The null argument stands where BM_ResidualTextureWarp passes its mask rows.
  for (auto _ : state) viewWarper.xWarpTexture(planes, ScanDirection::RightToLeft, nullptr);
  setPixels(state);
}
BENCHMARK(BM_ViewTextureWarp)->Unit(benchmark::kMillisecond);

// The same warp from a texture packed beforehand, as a frame's targets share it.
void BM_ViewTextureWarpPacked(benchmark::State& state) {
  Scene& s = scene();
  s.synthesizer.Synthesize(s.output, CameraTriple{});
  CViewInterpolation& viewWarper = s.synthesizer.GetWarper(2);
  const std::array<const uint8_t* const*, 3> planes = {s.texture.Rows(0), s.texture.Rows(1),
                                                       s.texture.Rows(2)};
  PackedTexture packed;
  // Packing is outside the timed loop. After an error set here the loop runs no iterations, so no
  // return is needed.
  if (!packed.Pack(planes, kWidth, kHeight)) state.SkipWithError("no memory for the packed texture");
  for (auto _ : state) viewWarper.xWarpTexture(planes, ScanDirection::RightToLeft, nullptr, packed.Rows());
  setPixels(state);
}
BENCHMARK(BM_ViewTextureWarpPacked)->Unit(benchmark::kMillisecond);

// Steps 10-12: widened holes and the masked residual warp.
void BM_ResidualTextureWarp(benchmark::State& state) {
  Scene& s = scene();
  s.synthesizer.Synthesize(s.output, CameraTriple{});
  CViewInterpolation& viewWarper = s.synthesizer.GetWarper(2);
  CViewInterpolation& residualWarper = s.synthesizer.GetWarper(3);
  const std::array<const uint8_t* const*, 3> planes = {s.residual.Rows(0), s.residual.Rows(1),
                                                       s.residual.Rows(2)};
  cv::Mat widened;
  for (auto _ : state) {
    // An empty kernel means a 3 x 3 square for OpenCV, so each hole grows by one pixel on all
    // sides, diagonals included.
    cv::dilate(viewWarper.HoleMaskImage(), widened, cv::Mat());
    std::vector<const uint8_t*> rows(kHeight);
    // The table is rebuilt after each dilate because widened has no memory before the first one.
    // This small cost is part of the figure.
    for (int y = 0; y < kHeight; ++y) rows[size_t(y)] = widened.ptr<uint8_t>(y);
    residualWarper.xWarpTexture(planes, ScanDirection::RightToLeft, rows.data());
  }
  state.counters["widened holes"] = double(cv::countNonZero(widened));
  setPixels(state);
}
BENCHMARK(BM_ResidualTextureWarp)->Unit(benchmark::kMillisecond);

// Step 13 on the residual warp's holes.
void BM_Inpainting(benchmark::State& state) {
  Scene& s = scene();
  s.synthesizer.Synthesize(s.output, CameraTriple{});
  const cv::Mat holes = s.synthesizer.GetWarper(3).HoleMaskImage();
  const cv::Mat original = s.synthesizer.GetWarper(2).GetColour().clone();
  cv::Mat image;
  for (auto _ : state) {
    // InpaintHoles changes the image in place, so each iteration needs the unpainted colours back.
    // The time of this copy is included.
    original.copyTo(image);
    InpaintHoles(image, holes);
  }
  state.counters["holes"] = double(cv::countNonZero(holes));
  setPixels(state);
}
BENCHMARK(BM_Inpainting)->Unit(benchmark::kMillisecond);

// Step 13 as one OpenCV call on the whole picture, for comparison.
void BM_InpaintingWholePicture(benchmark::State& state) {
  Scene& s = scene();
  s.synthesizer.Synthesize(s.output, CameraTriple{});
  const cv::Mat holes = s.synthesizer.GetWarper(3).HoleMaskImage();
  cv::Mat image = s.synthesizer.GetWarper(2).GetColour().clone(), result;
  // The output goes to result and image stays as it was, so nothing has to be restored between
  // iterations, unlike in BM_Inpainting.
  for (auto _ : state) cv::inpaint(image, holes, result, 1.0, cv::INPAINT_NS);
  setPixels(state);
}
BENCHMARK(BM_InpaintingWholePicture)->Unit(benchmark::kMillisecond);

// Step 14: both seam smoothings.
void BM_SmoothSeams(benchmark::State& state) {
  Scene& s = scene();
  s.synthesizer.Synthesize(s.output, CameraTriple{});
  cv::Mat widened;
  cv::dilate(s.synthesizer.GetWarper(2).HoleMaskImage(), widened, cv::Mat());
  const cv::Mat holes = s.synthesizer.GetWarper(3).HoleMaskImage();
  cv::Mat image = s.synthesizer.GetWarper(2).GetColour().clone();
  for (auto _ : state) {
    // First the seams of the widened holes, then those of the holes left after the residual warp.
    // Both calls work on the same image, which carries over from one iteration to the next, so no
    // copy enters the time.
    CViewInterpolation::xSmoothSeams(image, widened);
    CViewInterpolation::xSmoothSeams(image, holes);
  }
  setPixels(state);
}
BENCHMARK(BM_SmoothSeams)->Unit(benchmark::kMillisecond);

}  // namespace
