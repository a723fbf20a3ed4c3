// Merge and packing of one 1024 x 768 frame per mode, and the merge's row
// rules, on a synthetic scene: a slanted background and near boxes seen by
// three cameras 50 units apart (f = 1024 px, Z from 1000 to 4000).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "depthpack/CSubMix.h"
#include "depthpack/DepthMergeRules.h"
#include "depthpack/DepthPacking.h"
#include "CameraFixtures.h"

namespace {

using namespace view_synthesis;
using namespace view_synthesis::depthpack;

constexpr int W = 1024;
constexpr int H = 768;
constexpr double kNear = 1000.0;
constexpr double kFar = 4000.0;
constexpr double kCameraX[kCameraSlots] = {-50.0, 0.0, 50.0, -20.0, 20.0};

CameraRecord cameraAt(double x) {
  return testsupport::PinholeCamera(W, (W - 1) / 2.0, (H - 1) / 2.0, x);
}

void fillScene(CIYuv& picture, double cameraX) {
  for (int y = 0; y < H; ++y) {
    uint8_t* row = picture.Row(0, y);
    for (int x = 0; x < W; ++x) {
      int level = 10 + y / 8;
      // Moves the boxes against the camera: at x = 50 the shift is 1024 * 50 / 1000 * 0.6 = 30.72
      // columns, so the box between 300 and 500 in the centre view covers columns 270 to 469 here.
      // The background depends on y alone and looks the same from each camera.
      const double shift = W * cameraX / kNear * 0.6;  // the boxes stand near the front
      const double centreX = x + shift;
      if (y > 200 && y < 500 && centreX > 300 && centreX < 500) level = 200;
      if (y > 400 && y < 700 && centreX > 600 && centreX < 640) level = 230;
      row[x] = uint8_t(level);
    }
  }
}

void BM_MergeAndPack(benchmark::State& state, const char* modeName) {
  const DepthPackMode& mode = *findDepthPackMode(modeName);
  CameraRecord records[kCameraSlots];
  const CameraRecord* cameras[kCameraSlots];
  for (int slot = 0; slot < kCameraSlots; ++slot) {
    // In a mode with centreUnwarped, the slot kMergeCamera1 takes the position of kCamera2 instead
    // of its own entry in kCameraX. The other slots use their own entry.
    const bool odd = mode.centreUnwarped && slot == kMergeCamera1;
    records[slot] = cameraAt(kCameraX[odd ? kCamera2 : slot]);
    // The table points into records, so both arrays are locals of the benchmark and last until its
    // end.
    cameras[slot] = &records[slot];
  }
  const double nears[kDepthInputs] = {kNear, kNear, kNear};
  const double fars[kDepthInputs] = {kFar, kFar, kFar};
  CSubMix subMix;
  if (!subMix.Init(mode, false, W, H, nears, fars, cameras)) {
    state.SkipWithError("init failed");
    return;
  }
  // Only the inputs the mode uses are painted, each from the position of the slot with the same
  // index. This happens once, before the timing.
  for (int input = 0; input < mode.views; ++input) fillScene(subMix.GetInput(input), kCameraX[input]);
  CIYuv packed(packedHeight(mode, H), packedWidth(mode, W), kYuv420);
  const CameraFrameValues values[kCameraSlots];
  for (auto _ : state) {
    subMix.Merge(values);
    // Packing reads the maps that Merge has just written, so the order matters. The second map
    // exists for the packer only in modes with two engines; the others pass null.
    packDepthFrame(mode, subMix.GetMergedMap(0), mode.engineCount == 2 ? &subMix.GetMergedMap(1) : nullptr, packed);
    benchmark::DoNotOptimize(packed.GetBuffer());
  }
  // Counts the pixels of one input view per iteration, whatever the number of views or the size of
  // the packed frame, so the rates of the modes compare per frame.
  state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK_CAPTURE(BM_MergeAndPack, QUARTER, "QUARTER")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeAndPack, QUARTER_ODD, "QUARTER_ODD")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeAndPack, FULL_ODD, "FULL_ODD")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeAndPack, QUARTER_STACK, "QUARTER_STACK")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MergeAndPack, HALF_QUARTER_STACK, "HALF_QUARTER_STACK")->Unit(benchmark::kMillisecond);

struct Rows {
  std::vector<uint8_t> a, b, c, out;
  // b, c and out take their size from a, which works because a is declared first and members are
  // initialized in declaration order.
  Rows() : a(size_t(W) * H), b(a.size()), c(a.size()), out(a.size()) {
    for (size_t i = 0; i < a.size(); ++i) {
      // Three unlike patterns: a climbs by 7/3 per sample and wraps at 256, b is a ramp from 0 to
      // 255 across each row, and c repeats every 251 samples, so that each row starts at another
      // phase (row 1 at 1024 % 251 = 20).
      a[i] = uint8_t(i * 7 / 3);
      b[i] = uint8_t((i % W) / 4);
      c[i] = uint8_t(i % 251);
    }
  }
};

void BM_MedianOfThree(benchmark::State& state) {
  Rows r;
  for (auto _ : state) {
    for (int y = 0; y < H; ++y)
      medianOfThreeRow(&r.a[size_t(y) * W], &r.b[size_t(y) * W], &r.c[size_t(y) * W], &r.out[size_t(y) * W], W);
    benchmark::DoNotOptimize(r.out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_MedianOfThree);

void BM_MeanOfTwo(benchmark::State& state) {
  Rows r;
  for (auto _ : state) {
    for (int y = 0; y < H; ++y) meanOfTwoRow(&r.a[size_t(y) * W], &r.b[size_t(y) * W], &r.out[size_t(y) * W], W);
    benchmark::DoNotOptimize(r.out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_MeanOfTwo);

void BM_SharpenDepthEdges(benchmark::State& state) {
  Rows r;
  for (auto _ : state) {
    for (int y = 0; y < H; ++y)
      sharpenDepthEdgesRow(&r.b[size_t(y) * W], &r.out[size_t(y) * W], W, kMergeSharpenThreshold);
    benchmark::DoNotOptimize(r.out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_SharpenDepthEdges);

}  // namespace
