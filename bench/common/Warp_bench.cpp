/*
 * Times three jobs of CameraPairWarper at 1024 x 768: the forward depth warp, the filling of the
 * holes it leaves, and the update of the camera pair. Each benchmark sets up its own warper before
 * the timed loop, and a failed setup reports an error and returns without iterating. fillDepth
 * supplies the depth for the first two. The hole fill works on copies of one warp's depth and
 * mask, taken before its loop starts.
 */
#include "common/CameraPairWarper.h"
#include "CameraFixtures.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using view_synthesis::kYuv400;
using view_synthesis::CameraPairWarper;
using view_synthesis::CameraRecord;
using view_synthesis::CIYuv;
using view_synthesis::ScanDirection;
using view_synthesis::WarpRule;

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

CameraRecord camera(double tx) {
  return testsupport::PinholeCamera(1000.0, kWidth / 2.0, kHeight / 2.0, tx);
}

// A depth map of horizontal ramps with steps between them, so that the warp
// meets occlusions and gaps as on real content.
void fillDepth(CIYuv& depth) {
  uint8_t** rows = depth.Rows(0);
  // Even stripes of 64 columns start at level 40, odd ones at 200, and every 32 rows add one
  // level. With 768 rows the row term reaches 23, so the levels are 40 to 63 and 200 to 223 and
  // nothing wraps in uint8_t.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      rows[y][x] = uint8_t(((x / 64) % 2 == 0 ? 40 : 200) + (y / 32) % 40);
}

// The generated scenes' cameras: their fitted shifts keep p2 at exactly 1, so
// the mapping without divisions runs (the pair above takes the general one).
CameraRecord sceneCamera(double tx) { return testsupport::PinholeCamera(1024.0, 511.5, 383.5, tx); }

void BM_ForwardWarp(benchmark::State& state) {
  const WarpRule rule = WarpRule(state.range(0));
  const ScanDirection direction = ScanDirection(state.range(1));
  const bool scene = state.range(2) != 0;
  CIYuv depth(kHeight, kWidth, kYuv400);
  fillDepth(depth);
  CameraPairWarper warper;
  // The unit argument picks the camera pair, and the warper must then report the matching kind of
  // mapping. Without that check a figure labelled unit:1 could have timed the general mapping, or
  // the other way round.
  if (!(scene ? warper.InitWarper(kWidth, kHeight, false, 1000, 4000, sceneCamera(-50), sceneCamera(0))
              : warper.InitWarper(kWidth, kHeight, false, 1000, 5000, camera(0), camera(20))) ||
      warper.HasUnitForwardDenominator() != scene) {
    state.SkipWithError("setup failed");
    return;
  }
  const uint8_t* const* rows = depth.Rows(0);
  for (auto _ : state) {
    warper.xForwardWarpDepth(rows, direction, rule);
    benchmark::DoNotOptimize(warper.GetWarpedDepth().GetBuffer());
    benchmark::ClobberMemory();
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ForwardWarp)
    ->ArgNames({"rule", "direction", "unit"})
    ->ArgsProduct({{int(WarpRule::LastWinsFillUnwritten), int(WarpRule::WhereZeroNoFill),
                    int(WarpRule::NotSmallerFillBetween)},
                   {int(ScanDirection::LeftToRight), int(ScanDirection::RightToLeft)},
                   {0, 1}});

// Hole fill of a warp's output; each iteration restores the unfilled picture
// and mask (two 768 KiB copies, included in the figure).
void BM_FillDepthHoles(benchmark::State& state) {
  CIYuv depth(kHeight, kWidth, kYuv400);
  fillDepth(depth);
  CameraPairWarper warper;
  if (!warper.InitWarper(kWidth, kHeight, false, 1000, 5000, camera(0), camera(20))) {
    state.SkipWithError("setup failed");
    return;
  }
  warper.xForwardWarpDepth(depth.Rows(0), ScanDirection::LeftToRight, WarpRule::WhereZeroNoFill);
  // Covers the Y plane only. The 400 pictures below also hold chroma planes after it in their
  // buffers, which the copies leave alone.
  const size_t size = size_t(kWidth) * kHeight;
  std::vector<uint8_t> warped(warper.GetWarpedDepth().GetBuffer(), warper.GetWarpedDepth().GetBuffer() + size);
  std::vector<uint8_t> holes(warper.GetHoleMask().GetBuffer(), warper.GetHoleMask().GetBuffer() + size);
  CIYuv target(kHeight, kWidth, kYuv400), mask(kHeight, kWidth, kYuv400);
  for (auto _ : state) {
    std::memcpy(target.GetBuffer(), warped.data(), size);
    std::memcpy(mask.GetBuffer(), holes.data(), size);
    CameraPairWarper::xFillDepthHoles(target, mask);
    benchmark::DoNotOptimize(target.GetBuffer());
    benchmark::ClobberMemory();
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillDepthHoles);

void BM_UpdateCameras(benchmark::State& state) {
  CameraPairWarper warper;
  if (!warper.InitWarper(kWidth, kHeight, true, 1000, 5000, camera(0), camera(20))) {
    state.SkipWithError("setup failed");
    return;
  }
  double x = 20;
  for (auto _ : state) {
    // Alternates between 21 and 20, so no call repeats the position of the call before it. Both
    // values are exact in a double, so the comparison is reliable.
    x = x == 20 ? 21 : 20;
    warper.xUpdateCameras(1000, 5000, 0, x);
    benchmark::DoNotOptimize(warper.GetForwardHomography(255));
  }
}
BENCHMARK(BM_UpdateCameras)->Unit(benchmark::kMicrosecond);

}  // namespace
