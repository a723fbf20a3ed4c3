// Each picture filter producing (or changing) a 1024 x 768 picture, the size
// of the programs' full views. Rates count pixels of that picture per second.
#include "common/CIYuv.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <random>

using view_synthesis::kYuv420;
using view_synthesis::kYuv444;
using view_synthesis::CIYuv;

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kThreshold = 5;

// Depth-like content: flat runs, wobbles and steps.
void fill(CIYuv& pic, unsigned seed) {
  // mt19937 yields the same sequence for a given seed, so a benchmark filters identical samples on
  // each run.
  std::mt19937 rng(seed);
  int v = 128;
  // The frame is one unpadded buffer, so this loop fills Y, U and V in one go, and a flat run
  // carries on across row and plane ends.
  for (int i = 0; i < pic.GetFrameSize(); ++i) {
    // One draw in 16 jumps to an arbitrary level, five in 16 wobble by -4 to +4, and the other ten
    // repeat v. The mask wraps instead of clamping: v = 2 with an offset of -4 gives -2 & 255 =
    // 254, a large step.
    const unsigned r = rng() % 16;
    if (r == 0) v = int(rng() % 256);
    else if (r < 6) v = (v + int(rng() % 9) - 4) & 255;
    pic.GetBuffer()[i] = uint8_t(v);
  }
}

// target must be the picture that filter writes. Handing out its buffer and then clobbering memory
// makes the compiler treat the samples as read, so it cannot drop the writes.
void run(benchmark::State& state, CIYuv& target, const std::function<void()>& filter) {
  for (auto _ : state) {
    filter();
    benchmark::DoNotOptimize(target.GetBuffer());
    benchmark::ClobberMemory();
  }
  // The count is 786432 pixels per pass, whatever the source size or the number of planes a filter
  // handles.
  state.counters["pixels/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}

void BM_SharpenDepthEdges(benchmark::State& state) {
  CIYuv source(kHeight, kWidth, kYuv420), target(kHeight, kWidth, kYuv420);
  fill(source, 1);
  run(state, target, [&] { target.SharpenDepthEdges(source, kThreshold); });
}

void BM_UpsampleRowsSpread(benchmark::State& state) {
  // Rows double and samples spread to even columns, so a 384 x 512 source serves a 768 x 1024
  // target; odd columns stay unwritten, yet the rate counts them.
  CIYuv source(kHeight / 2, kWidth / 2, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 2);
  run(state, target, [&] { target.UpsampleRowsSpread(source, kThreshold, false); });
}

void BM_UpsampleBandSpread(benchmark::State& state) {
  // Band 2 is the lower half: source rows 384 to 767 become target rows 0 to 767.
  CIYuv source(kHeight, kWidth / 2, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 3);
  run(state, target, [&] { target.UpsampleBandSpread(source, 2, kThreshold, false); });
}

void BM_UpsampleRowsInPlace(benchmark::State& state) {
  CIYuv source(kHeight / 2, kWidth, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 4);
  run(state, target, [&] { target.UpsampleRowsInPlace(source, kThreshold, false); });
}

void BM_FillOddColumns(benchmark::State& state) {
  CIYuv source(kHeight, kWidth, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 5);
  run(state, target, [&] { target.FillOddColumns(source, kThreshold, false); });
}

void BM_UpsampleRowsSpreadAvg(benchmark::State& state) {
  // The averaging filters take no chroma flag and process Y, U and V, so at 444 they handle three
  // full planes where the threshold versions above, called with false, handle one.
  CIYuv source(kHeight / 2, kWidth / 2, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 6);
  run(state, target, [&] { target.UpsampleRowsSpreadAvg(source); });
}

void BM_UpsampleBandSpreadAvg(benchmark::State& state) {
  CIYuv source(kHeight, kWidth / 2, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 7);
  run(state, target, [&] { target.UpsampleBandSpreadAvg(source, 2); });
}

void BM_UpsampleRowsInPlaceAvg(benchmark::State& state) {
  CIYuv source(kHeight / 2, kWidth, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 8);
  run(state, target, [&] { target.UpsampleRowsInPlaceAvg(source); });
}

void BM_FillOddColumnsAvg(benchmark::State& state) {
  CIYuv source(kHeight, kWidth, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 9);
  run(state, target, [&] { target.FillOddColumnsAvg(source); });
}

void BM_SmoothVertical121(benchmark::State& state) {
  CIYuv source(kHeight, kWidth, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 10);
  run(state, target, [&] { target.SmoothVertical121(source, false); });
}

void BM_SmoothHorizontal121(benchmark::State& state) {
  CIYuv source(kHeight, kWidth, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 11);
  run(state, target, [&] { target.SmoothHorizontal121(source, false); });
}

// In place: the picture keeps being smoothed, which does not change the work
// per pass. The guide is a residual mask: a quarter of its 16 x 16 blocks set.
void BM_SmoothAtDepthEdges(benchmark::State& state) {
  CIYuv picture(kHeight, kWidth, kYuv444), guide(kHeight, kWidth, kYuv444);
  fill(picture, 12);
  std::mt19937 rng(13);
  // 1024 and 768 are multiples of 16 (64 x 48 blocks), so the inner loops need no bounds check; a
  // changed size has to keep this.
  constexpr int kBlock = 16;
  for (int by = 0; by < kHeight; by += kBlock)
    for (int bx = 0; bx < kWidth; bx += kBlock) {
      const uint8_t value = rng() % 4 ? 0 : 255;
      for (int y = by; y < by + kBlock; ++y)
        for (int x = bx; x < bx + kBlock; ++x) guide.Row(0, y)[x] = value;
    }
  run(state, picture, [&] { picture.SmoothAtDepthEdges(guide); });
}

void BM_UpsampleView(benchmark::State& state) {
  CIYuv source(kHeight, kWidth, kYuv444), target(kHeight, kWidth, kYuv444);
  fill(source, 14);
  // UpsampleView needs a selected upsampler, and a new picture has none. Factor 1 selects the
  // plane copy; with margin 0 the target rows are exactly as wide as the source's.
  target.SetUpsampleFilter(1, 1);
  run(state, target, [&] { target.UpsampleView(source, 0); });
}

}  // namespace

BENCHMARK(BM_SharpenDepthEdges);
BENCHMARK(BM_UpsampleRowsSpread);
BENCHMARK(BM_UpsampleBandSpread);
BENCHMARK(BM_UpsampleRowsInPlace);
BENCHMARK(BM_FillOddColumns);
BENCHMARK(BM_UpsampleRowsSpreadAvg);
BENCHMARK(BM_UpsampleBandSpreadAvg);
BENCHMARK(BM_UpsampleRowsInPlaceAvg);
BENCHMARK(BM_FillOddColumnsAvg);
BENCHMARK(BM_SmoothVertical121);
BENCHMARK(BM_SmoothHorizontal121);
BENCHMARK(BM_SmoothAtDepthEdges);
BENCHMARK(BM_UpsampleView);
