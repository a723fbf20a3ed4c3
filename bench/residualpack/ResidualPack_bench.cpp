// Micro-benchmarks of the residual extraction kernels at 1024 x 768.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/CIYuv.h"
#include "residualpack/CResidualsInterpolation.h"
#include "residualpack/CResidualsSideEngine.h"
#include "CameraFixtures.h"

using namespace view_synthesis;
using namespace view_synthesis::residualpack;

namespace {

constexpr int kW = 1024;
constexpr int kH = 768;

CameraRecord cameraAt(double x) {
  return testsupport::PinholeCamera(kW, (kW - 1) / 2.0, (kH - 1) / 2.0, x);
}

// A depth map of flat and slanted stretches with steps, like a rendered scene.
void fillDepth(CIYuv& picture) {
  std::mt19937 random(5);
  for (int y = 0; y < kH; ++y) {
    int value = 60;
    for (int x = 0; x < kW; ++x) {
      // A new level of 30 to 229 starts every 97 columns, and the slope adds 0 to 6 (96 / 16), so
      // the largest sample is 235 and the cast loses nothing.
      if (x % 97 == 0) value = static_cast<int>(random() % 200) + 30;
      picture.Row(0, y)[x] = static_cast<uint8_t>(value + (x % 97) / 16);
    }
  }
}

void BM_MarkUnpredictable(benchmark::State& state) {
  CResidualsInterpolation warper;
  warper.InitWarper(kW, kH, false, 1000.0, 4000.0, 1, cameraAt(0.0), cameraAt(-50.0));
  // Writing straight into the warped depth lets the marking be timed without a forward warp before
  // it.
  fillDepth(warper.GetWarpedDepth());
  for (auto _ : state) {
    warper.xMarkUnpredictable();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_MarkUnpredictable)->Unit(benchmark::kMillisecond);

void BM_ForwardWarpAndTransport(benchmark::State& state) {
  CResidualsInterpolation warper;
  warper.InitWarper(kW, kH, false, 1000.0, 4000.0, 1, cameraAt(0.0), cameraAt(-50.0));
  CIYuv depth(kH, kW, kYuv400);
  fillDepth(depth);
  const bool transport = state.range(0) != 0;
  for (auto _ : state) {
    // Resetting the mask inside the loop starts each pass from the same marks; the Arg(1) figure
    // therefore includes this write of 786432 bytes.
    if (transport) {
      // About one pixel in twenty marked, as after a predictability test.
      uint8_t* mask = warper.GetHoleMask().GetBuffer();
      for (int i = 0; i < kW * kH; ++i) mask[i] = i % 20 == 0 ? 255 : 0;
    }
    warper.xForwardWarpDepth(depth.Rows(0), ScanDirection::RightToLeft, transport);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ForwardWarpAndTransport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MaskUnionDilationAndCutOut(benchmark::State& state) {
  CIYuv s(kH, kW, kYuv400), a(kH, kW, kYuv400), b(kH, kW, kYuv400), v(kH, kW, kYuv400), u(kH, kW, kYuv400), f(kH, kW, kYuv400);
  CIYuv side(kH, kW, kYuv444), container(kH, kW, kYuv444);
  // Sets 777 scattered marks. As 1013 is 11 less than the row width, the mark moves 11 columns to
  // the left from row to row: column 1013 in row 0, 1002 in row 1.
  for (int i = 0; i < kW * kH; ++i) s.GetBuffer()[i] = i % 1013 == 0 ? 255 : 0;
  FillColour fill;
  fill.mean[0] = 100.5;
  for (auto _ : state) {
    // f links the two calls: the mask step gets it first and the cut-out then takes it, so their
    // order matters.
    UniteAndDilateMasks(s, a, b, v, u, f);
    CutOutResidual(side, f, fill, container);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_MaskUnionDilationAndCutOut)->Unit(benchmark::kMillisecond);

}  // namespace
