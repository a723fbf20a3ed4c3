/*
 * Times the rendering of one texture and depth picture of the generated scene at two sizes,
 * counted in pixels so that 1024 x 768 and 256 x 192 can be compared.
 */
#include <benchmark/benchmark.h>

#include "common/CIYuv.h"
#include "tools/SceneRenderer.h"

using namespace view_synthesis;
using namespace view_synthesis::tools;

namespace {

// One camera frame of the generated scene (texture with 2 x 2 sub-samples and depth).
void BM_RenderCameraFrame(benchmark::State& state) {
  SceneSettings settings;
  settings.width = int(state.range(0));
  settings.height = int(state.range(1));
  const SceneRenderer scene(settings);
  CIYuv texture(settings.height, settings.width, kYuv420), depth(settings.height, settings.width, kYuv420);
  int frame = 0;
  for (auto _ : state) {
    // The frame number advances on each pass, so successive passes render successive frames.
    scene.Render(-settings.baseline, frame++, texture, depth);
    benchmark::DoNotOptimize(texture.GetBuffer());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(settings.width) * settings.height);
}
BENCHMARK(BM_RenderCameraFrame)->Args({1024, 768})->Args({256, 192})->Unit(benchmark::kMillisecond);

}  // namespace
