// Every kernel of the dsp tables on every vector set this CPU has, from the
// same list the table test walks (dsp::ForEachKernel): planes of 1024 x 768,
// rows of 1024 samples (a row kernel runs over 768 rows per iteration), on
// depth-like samples (runs of one level). Names: family.kernel/SET.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "DspMeshChecks.h"
#include "GuardedRows.h"
#include "common/DepthStepSearch.h"
#include "common/dsp/Dsp.h"

namespace {

using namespace view_synthesis::dsp;
using testsupport::GuardedRows;
using testsupport::Pattern;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// The inputs and outputs of one benchmark, kept alive by the closure.
struct Planes {
  std::mt19937 random{7};
  GuardedRows a{kWidth * 4, kHeight, random, Pattern::Runs};
  GuardedRows b{kWidth * 4, kHeight, random, Pattern::Runs};
  GuardedRows c{kWidth * 4, kHeight, random, Pattern::Mask};
  GuardedRows out{kWidth * 4, kHeight, random, Pattern::Noise};
  GuardedRows out2{kWidth * 4, kHeight, random, Pattern::Noise};
};

using Run = std::function<void()>;

Run runOf(PlaneFilter f, Planes& p) {
  return [f, &p] { f(p.a.Rows(), p.out.Rows(), kWidth, kHeight, 0, kHeight); };
}
Run runOf(EvenColumnFilter f, Planes& p) {
  return [f, &p] { f(p.a.Rows(), p.out.Rows(), kWidth, kHeight, 2, 0, kHeight / 2); };
}
Run runOf(PairScan f, Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; x = f(p.a.Row(y), p.b.Row(y), x, kWidth) + 1) {
      }
  };
}
Run runOf(RowScan f, Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; x = f(p.c.Row(y), x, kWidth) + 1) {
      }
  };
}
Run runOf(ValueScan f, Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; x = f(p.a.Row(y), x, kWidth, p.a.Row(y)[x])) {
      }
  };
}
Run runOf(void (*f)(const uint8_t*, int, uint8_t*), Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(p.a.Row(y), kWidth, p.out.Row(y));
  };
}
Run runOf(void (*f)(const uint8_t*, int, uint8_t*, uint8_t*), Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(p.a.Row(y), kWidth, p.out.Row(y), p.out2.Row(y));
  };
}
Run runOf(void (*f)(const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*), Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(p.a.Row(y), p.b.Row(y), p.c.Row(y), kWidth, p.out.Row(y));
  };
}
Run runOf(void (*f)(const uint8_t*, const uint8_t*, int, uint8_t*, uint8_t*, uint8_t*, uint8_t*), Planes& p) {
  return [f, &p] {
    for (int y = 0; y + 1 < kHeight; y += 2)
      f(p.a.Row(y), p.a.Row(y + 1), kWidth, p.out.Row(y), p.out.Row(y + 1), p.out2.Row(y), p.out2.Row(y + 1));
  };
}
Run runOf(void (*f)(const uint8_t*, uint8_t*, int, int), Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(p.a.Row(y), p.out.Row(y), kWidth, 5);
  };
}
Run runOf(void (*f)(const uint8_t*, const uint8_t*, uint8_t, uint8_t*, int), Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(p.c.Row(y), p.a.Row(y), 128, p.out.Row(y), kWidth);
  };
}
Run runOf(void (*f)(const uint8_t*, const uint8_t*, int, int, uint8_t*, uint8_t*), Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(p.a.Row(y), p.b.Row(y), kWidth, 2 * kWidth, p.out.Row(y), p.out2.Row(y));
  };
}
Run runOf(void (*f)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t* const*, int), Planes& p) {
  return [f, &p] {
    for (int y = 2; y + 3 < kHeight; ++y) f(p.a.Row(y - 1), p.a.Row(y), p.a.Row(y + 1), p.out.Rows() + y - 2, kWidth);
  };
}
Run runOf(void (*f)(const uint8_t*, int, uint8_t*, int), Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(p.a.Row(y), kWidth, p.out.Row(y), kWidth - 2);
  };
}

Run runOf(void (*f)(uint8_t*, const uint8_t*, int), Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(p.out.Row(y), p.a.Row(y), kWidth);
  };
}
// The window maxima of the view synthesis' occlusion search at a reach of 40 columns.
Run runOf(int (*f)(uint8_t*, size_t, int), Planes& p) {
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(p.out.Row(y), size_t(kWidth + 96), 41);
  };
}
// The view synthesis' occlusion search (maxDisparity 40) over every row, bounded by the row itself shifted.
Run runOf(StepSearchKernels::MarkRow f, Planes& p) {
  static const view_synthesis::DepthStepSearch search({8, 16, 0.5, true}, {40.0, 0.12, 10.0});
  return [f, &p] {
    const StepSearchPlan plan = search.Plan(false);
    for (int y = 0; y < kHeight; ++y)
      f(plan, p.a.Row(y), kWidth, 1, p.out.Row(y), nullptr, p.a.Row(y) + 3, p.a.Row(y) + 12, 0, kWidth);
  };
}

// The mappings on the shifts of the generated scenes (p2 exactly 1), over a 1024 x 768 picture.
Run runOf(MappingKernels::ForwardRow f, Planes& p) {
  static const auto table = testsupport::RandomTable(testsupport::Geometry::Shift, kWidth, kHeight, p.random);
  static std::vector<int> columns(kWidth), rows(kWidth);
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(*table, p.a.Row(y), 0, kWidth, y, kHeight, columns.data(), rows.data());
  };
}
Run runOf(MappingKernels::BackwardRow f, Planes& p) {
  static const auto table = testsupport::RandomTable(testsupport::Geometry::Shift, kWidth, kHeight, p.random);
  static std::vector<int> rows(kWidth), columns(kWidth);
  static std::vector<double> fraction(kWidth);
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y) f(*table, p.a.Row(y), kWidth, kHeight, y, rows.data(), columns.data(), fraction.data());
  };
}
Run runOf(MappingKernels::BackwardMasked f, Planes& p) {
  static const auto table = testsupport::RandomTable(testsupport::Geometry::Shift, kWidth, kHeight, p.random);
  static std::vector<int> rows(kWidth), columns(kWidth);
  static std::vector<double> fraction(kWidth);
  return [f, &p] {
    for (int y = 0; y < kHeight; ++y)
      f(*table, p.a.Row(y), p.c.Row(y), kWidth, kHeight, y, rows.data(), columns.data(), fraction.data(), nullptr);
  };
}
Run runOf(bool (*f)(const double*, int, int, double, double, double), Planes&) {
  static const double h[9] = {1, 0, 3.5, 0, 1, 0.25, 0, 0, 1};
  return [f] {
    int inside = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int a = 0; a < kWidth; a += 16) inside += f(h, a, a + 15, y, kWidth - 0.75, kHeight - 0.75);
    benchmark::DoNotOptimize(inside);
  };
}
// The fetch of 768 rows of 1024 pixels of a texture of 1024 x 16, one pixel in five a hole.
struct Fetch {
  std::mt19937 random{3};
  testsupport::FetchCase c{kWidth, 16, random, testsupport::Positions::Neighbours};
  std::vector<uint8_t> colour = std::vector<uint8_t>(3 * kWidth), coverage = std::vector<uint8_t>(kWidth);
};
Run runOf(void (*f)(const FetchRow&), Planes&) {
  static Fetch fetch;
  return [f] {
    const FetchRow row = fetch.c.Row(16, fetch.colour.data(), fetch.coverage.data(), true);
    for (int y = 0; y < kHeight; ++y) f(row);
  };
}
Run runOf(void (*f)(const FetchRow&, const uint8_t*), Planes& p) {
  static Fetch fetch;
  return [f, &p] {
    const FetchRow row = fetch.c.Row(16, fetch.colour.data(), fetch.coverage.data(), true);
    for (int y = 0; y < kHeight; ++y) f(row, p.c.Row(y));
  };
}

// The mesh warp's rows: 768 rows of 1024 landings of a surface (shifted
// runs, repeats, folds), drawn with a step limit of about a level and a span
// of two pixels.
struct Mesh {
  std::mt19937 random{11};
  std::vector<testsupport::MeshCase> rows;
  std::vector<uint16_t> depth = std::vector<uint16_t>(kWidth);
  std::vector<uint8_t> state = std::vector<uint8_t>(kWidth);
  std::vector<int> floors = std::vector<int>(kWidth), ceils = floors, rounds = floors;
  Mesh() {
    for (int k = 0; k < 16; ++k) rows.emplace_back(kWidth, testsupport::Landings::Surface, random);
  }
};
// The landings of 768 rows of 1024 fine depths (runs of near depths) through a shift.
Run runOf(void (*f)(const MeshLandingRow&), Planes&) {
  static Mesh mesh;
  static std::mt19937 random{9};
  static const testsupport::LandingCase landing(kWidth, false, random);
  static std::vector<double> u(kWidth);
  return [f] {
    for (int y = 0; y < kHeight; ++y)
      f(landing.Row(kWidth, true, u.data(), mesh.floors.data(), mesh.ceils.data(), mesh.rounds.data()));
  };
}
Run runOf(void (*f)(const MeshRow&), Planes&) {
  static Mesh mesh;
  return [f] {
    for (int y = 0; y < kHeight; ++y) {
      std::fill(mesh.state.begin(), mesh.state.end(), kMeshHole);
      f(mesh.rows[size_t(y % 16)].Row(kWidth, 300, 2.0, mesh.depth.data(), mesh.state.data()));
    }
  };
}
// The enhanced fetch of 768 rows of 1024 pixels through a shift, every pixel
// selected, luma cubic, chroma on every other row.
Run runOf(void (*f)(const CubicFetchRow&), Planes&) {
  static std::mt19937 random{5};
  static testsupport::CubicFetchCase fetch(kWidth, testsupport::FetchGeometry::Shift, random);
  static GuardedRows out(kWidth, 4, random, Pattern::Noise);
  return [f] {
    for (int y = 0; y < kHeight; ++y) f(fetch.Row(kWidth, false, true, (y & 1) == 0, out));
  };
}

// The visibility test of 768 rows of 1024 pixels through a shift, the states
// covered and filled.
Run runOf(void (*f)(const MeshMarkRow&), Planes&) {
  static std::mt19937 random{13};
  static const testsupport::MarkCase mark(kWidth, false, random);
  static std::vector<uint8_t> state(kWidth);
  return [f] {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) state[size_t(x)] = uint8_t(1 + (x / 50) % 2);
      f(mark.Row(kWidth, 128, state.data()));
    }
  };
}

// OpenCV's medians, for comparison with the window kernels.
void BM_OpenCvMedian(benchmark::State& state) {
  std::mt19937 random(7);
  GuardedRows source(kWidth, kHeight, random, Pattern::Runs);
  cv::Mat in(kHeight, kWidth, CV_8UC1), out;
  for (int y = 0; y < kHeight; ++y) std::copy(source.Row(y), source.Row(y) + kWidth, in.ptr<uint8_t>(y));
  for (auto _ : state) {
    cv::medianBlur(in, out, int(state.range(0)));
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvMedian)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);

const bool kRegistered = [] {
  ForEachKernel([](const char* family, const char* name, auto entry) {
    for (const VectorSet set : kVectorSets) {
      if (!CpuHas(set)) continue;
      const auto kernel = entry(KernelsFor(set));
      const std::string title = std::string(family) + "." + name + "/" + NameOf(set);
      benchmark::RegisterBenchmark(title.c_str(), [kernel](benchmark::State& state) {
        auto planes = std::make_unique<Planes>();
        const Run run = runOf(kernel, *planes);
        for (auto _ : state) run();
      })->Unit(benchmark::kMicrosecond);
    }
  });
  return true;
}();

}  // namespace
