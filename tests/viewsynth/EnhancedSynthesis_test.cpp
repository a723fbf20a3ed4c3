// The steps of the enhanced synthesis: each fast path against its plain
// version on seeded random input (both vector sets where a step has an AVX2
// kernel, geometries that keep rows and ones that do not), and each step's
// behaviour on small fixtures that show what it is for.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CameraFixtures.h"
#include "common/CIYuv.h"
#include "common/CameraPairWarper.h"
#include "viewsynth/enhanced/ComposeTarget.h"
#include "viewsynth/enhanced/ResidualVisibility.h"
#include "viewsynth/enhanced/DepthMeshWarp.h"
#include "viewsynth/enhanced/DepthUpsample.h"
#include "viewsynth/enhanced/Plane.h"
#include "viewsynth/enhanced/SynthesisMethod.h"
#include "viewsynth/enhanced/TextureFetch.h"

namespace {

using namespace view_synthesis;
using namespace view_synthesis::viewsynth;
using namespace view_synthesis::viewsynth::enhanced;

// ---------------------------------------------------------------- helpers

template <class T>
bool SamePlanes(const Plane<T>& a, const Plane<T>& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Row(y)[x] != b.Row(y)[x]) return false;
  return true;
}

Plane8 RandomPlane(std::mt19937& random, int width, int height, int lo = 0, int hi = 255) {
  Plane8 p(width, height);
  std::uniform_int_distribution<int> value(lo, hi);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.Row(y)[x] = uint8_t(value(random));
  return p;
}

// A depth map of flat and slanted patches with steps between them.
Plane8 PatchyDepth(std::mt19937& random, int width, int height) {
  Plane8 p(width, height);
  std::uniform_int_distribution<int> level(0, 255), slope(-3, 3), run(1, 9);
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      const int base = level(random), s = slope(random), n = run(random);
      for (int k = 0; k < n && x < width; ++k, ++x) p.Row(y)[x] = uint8_t(std::clamp(base + s * k, 0, 255));
    }
  }
  return p;
}

// The 256 homographies of a camera pair, scaled to h8 = 1, as the synthesis uses them.
struct Geometry {
  std::vector<double> storage;
  std::array<const double*, kLevelCount> rows{};
  double perLevel = 0.0;
};

Geometry PairGeometry(const CameraRecord& from, const CameraRecord& to, int width, int height, bool backward,
                      double nearDepth = 1000, double farDepth = 4000) {
  CameraPairWarper warper;
  EXPECT_TRUE(warper.InitWarper(width, height, false, nearDepth, farDepth, from, to));
  Geometry g;
  g.storage.resize(size_t(kLevelCount) * 9);
  for (int level = 0; level < kLevelCount; ++level) {
    double* out = g.storage.data() + size_t(level) * 9;
    NormalizeHomography(backward ? warper.GetBackwardHomography(level) : warper.GetForwardHomography(level), width,
                        height, out);
    g.rows[size_t(level)] = out;
  }
  g.perLevel = warper.GetPerLevel();
  return g;
}

// Rectified cameras (a shift along the row) or a turned and tilted target
// (samples move between rows): the geometries of the fast and the plain paths.
enum class Pair { kShift, kTurned };

Geometry MakeGeometry(Pair pair, int width, int height, bool backward, double baseline = -20) {
  const double focal = 2.0 * width;
  CameraRecord from = testsupport::PinholeCamera(focal, (width - 1) / 2.0, (height - 1) / 2.0, 0);
  CameraRecord to = testsupport::PinholeCamera(focal, (width - 1) / 2.0, (height - 1) / 2.0, baseline);
  if (pair == Pair::kTurned) {
    to.R[0][1] = 0.05;
    to.R[1][0] = -0.05;
    to.R[2][0] = 0.01;
  }
  return PairGeometry(from, to, width, height, backward);
}

const int kWidths[] = {1, 2, 3, 5, 8, 17, 33, 64};

// ---------------------------------------------------------------- Synthesis key

TEST(SynthesisMethod, TakesTheTwoNamesExactlyAndNothingElse) {
  struct Case {
    const char* text;
    bool ok;
    SynthesisMethod method;
  };
  const Case cases[] = {{"REFERENCE", true, SynthesisMethod::Reference},
                        {"ENHANCED", true, SynthesisMethod::Enhanced},
                        {"enhanced", false, SynthesisMethod::Reference},
                        {"ENHANCED ", false, SynthesisMethod::Reference},
                        {"", false, SynthesisMethod::Reference}};
  for (const Case& c : cases) {
    SynthesisMethod method = SynthesisMethod::Reference;
    EXPECT_EQ(ParseSynthesisMethod(c.text, &method), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(method, c.method) << c.text;
    }
  }
}

// ---------------------------------------------------------------- depth upsampling

TEST(DepthUpsample, FastRowsGiveThePlainBytes) {
  std::mt19937 random(11);
  for (int lowWidth : kWidths)
    for (int lowHeight : {1, 2, 3, 7}) {
      SCOPED_TRACE(std::to_string(lowWidth) + "x" + std::to_string(lowHeight));
      const Plane8 low = PatchyDepth(random, lowWidth, lowHeight);
      DepthUpsampleJob job;
      job.low = low.Rows();
      job.lowWidth = lowWidth;
      job.lowHeight = lowHeight;
      job.width = 2 * lowWidth;
      job.height = 2 * lowHeight;
      Plane8 fast, plain;
      UpsampleDepth(job, fast);
      UpsampleDepthPlain(job, plain);
      ASSERT_TRUE(SamePlanes(fast, plain));
    }
}

TEST(DepthUpsample, BlendsOneSurfaceAndTakesTheNearSideAtASteps) {
  // Samples (even columns of the full row): 100, 104 (one surface), then 200 (a step).
  Plane8 low(3, 1);
  low.Row(0)[0] = 100;
  low.Row(0)[1] = 104;
  low.Row(0)[2] = 200;
  DepthUpsampleJob job;
  job.low = low.Rows();
  job.lowWidth = 3;
  job.lowHeight = 1;
  job.width = 6;
  job.height = 2;
  Plane8 out;
  UpsampleDepth(job, out);
  const std::vector<int> expected = {100, 102, 104, 200, 200, 200};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(out.Row(y)[x], expected[size_t(x)]) << x << "," << y;

  // An isolated far sample amid near ones gives way to them.
  Plane8 speck(3, 3);
  speck.Fill(180);
  speck.Row(1)[1] = 20;
  job.low = speck.Rows();
  job.lowWidth = job.lowHeight = 3;
  job.width = job.height = 6;
  UpsampleDepth(job, out);
  EXPECT_EQ(out.Row(2)[2], 180);
}

// ---------------------------------------------------------------- mesh warp

TEST(DepthMeshWarp, FastRowsGiveThePlainBytesForEveryGeometryAndSource) {
  std::mt19937 random(12);
  for (Pair pair : {Pair::kShift, Pair::kTurned})
    for (int width : kWidths) {
      const int height = 6;
      SCOPED_TRACE(std::to_string(width) + (pair == Pair::kShift ? " shift" : " turned"));
      const Geometry g = MakeGeometry(pair, width, height, false);
      // A one-column picture has no usable fit: it keeps no rows either.
      EXPECT_EQ(KeepsRows(g.rows.data(), width, height), pair == Pair::kShift && width > 1);
      const Plane8 levels = PatchyDepth(random, width, height);
      Plane16 fine(width, height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) fine.Row(y)[x] = uint16_t(levels.Row(y)[x] * 256 + (x * 37 + y * 11) % 256 *
                                                                     (levels.Row(y)[x] < 255));
      for (bool useFine : {false, true}) {
        MeshWarpJob job;
        job.levels = levels.Rows();
        job.fine = useFine ? fine.Rows() : nullptr;
        job.forward = g.rows.data();
        job.width = width;
        job.height = height;
        job.perLevel = g.perLevel;
        Plane16 fastDepth, plainDepth;
        Plane8 fastState, plainState;
        WarpDepthMesh(job, fastDepth, fastState);
        WarpDepthMeshPlain(job, plainDepth, plainState);
        ASSERT_TRUE(SamePlanes(fastState, plainState)) << "fine " << useFine;
        ASSERT_TRUE(SamePlanes(fastDepth, plainDepth)) << "fine " << useFine;
      }
    }
}

// One row of a rectified pair: the target 20 mm left of the source sees
// every sample shifted right by its disparity (about 0.74 px at level 0, 2.9
// px at level 255, 64 px wide pictures).
struct RowWarp {
  Plane16 depth;
  Plane8 state;
};

RowWarp WarpRow(const std::vector<int>& levels) {
  const int width = int(levels.size()), height = 2;
  const Geometry g = MakeGeometry(Pair::kShift, width, height, false);
  Plane8 source(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) source.Row(y)[x] = uint8_t(levels[size_t(x)]);
  MeshWarpJob job;
  job.levels = source.Rows();
  job.forward = g.rows.data();
  job.width = width;
  job.height = height;
  job.perLevel = g.perLevel;
  RowWarp w;
  WarpDepthMesh(job, w.depth, w.state);
  return w;
}

TEST(DepthMeshWarp, AStretchedSurfaceLeavesNoCracksAndAStepOpensAHole) {
  // A slanted surface whose disparity grows by a fraction per column: the
  // reference warp of single samples leaves cracks there, the mesh none.
  std::vector<int> slant(64);
  for (int x = 0; x < 64; ++x) slant[size_t(x)] = 4 * x;  // levels 0 ... 252
  const RowWarp s = WarpRow(slant);
  int firstCovered = -1;
  for (int x = 0; x < 64; ++x) {
    if (s.state.Row(0)[x] != kCovered) {
      EXPECT_EQ(firstCovered, -1) << "crack at " << x;
      continue;
    }
    if (firstCovered < 0) firstCovered = x;
    if (x > firstCovered) {
      EXPECT_GE(s.depth.Row(0)[x], s.depth.Row(0)[x - 1]) << x;
    }
  }
  EXPECT_LE(firstCovered, 1);  // only the strip the source does not reach

  // Far left half, near right half: the near part moves right by about 2.2 px
  // more, leaving two holes at the step, which the background fill closes
  // with the far depth.
  std::vector<int> step(64, 0);
  for (int x = 32; x < 64; ++x) step[size_t(x)] = 255;
  RowWarp w = WarpRow(step);
  int holes = 0;
  for (int x = 30; x < 40; ++x) holes += w.state.Row(0)[x] == kHole;
  EXPECT_EQ(holes, 2);
  FillHolesFromBackground(w.depth, w.state);
  for (int x = 30; x < 40; ++x) {
    if (w.state.Row(0)[x] == kFilled) {
      EXPECT_EQ(w.depth.Row(0)[x], 0) << x;
    }
  }
}

TEST(DepthMeshWarp, NearerDepthWinsWhereSurfacesOverlap) {
  // Near left half, far right half: the near part moves over the far one.
  std::vector<int> levels(64, 0);
  for (int x = 0; x < 32; ++x) levels[size_t(x)] = 255;
  const RowWarp w = WarpRow(levels);
  // Source column 31 (near) lands at about 33.9: columns up to 34 are near.
  for (int x = 4; x <= 33; ++x) EXPECT_EQ(w.depth.Row(0)[x], 255 * kDepthOne) << x;
  EXPECT_EQ(w.depth.Row(0)[36], 0);
}

TEST(FillHolesFromBackground, RunsTakeTheFartherNeighbourAndEdgesTheInsideOne) {
  Plane16 depth(7, 1);
  Plane8 state(7, 1);
  const int d[7] = {0, 50, 0, 0, 80, 0, 0};
  const int s[7] = {kHole, kCovered, kHole, kHole, kCovered, kHole, kHole};
  for (int x = 0; x < 7; ++x) {
    depth.Row(0)[x] = uint16_t(d[x] * kDepthOne);
    state.Row(0)[x] = uint8_t(s[x]);
  }
  FillHolesFromBackground(depth, state);
  const int expected[7] = {50, 50, 50, 50, 80, 80, 80};
  for (int x = 0; x < 7; ++x) {
    EXPECT_EQ(depth.Row(0)[x], expected[x] * kDepthOne) << x;
    EXPECT_EQ(state.Row(0)[x], s[x] == kHole ? kFilled : kCovered) << x;
  }
}

// ---------------------------------------------------------------- visibility

TEST(MarkVisibility, RowByRowGivesTheTwoPassBytes) {
  std::mt19937 random(13);
  for (int width : kWidths) {
    const int height = 5;
    const Geometry g = MakeGeometry(Pair::kShift, width, height, true);
    ASSERT_EQ(KeepsRows(g.rows.data(), width, height), width > 1);
    const Plane8 levels = PatchyDepth(random, width, height);
    Plane16 depth(width, height);
    Plane8 state(width, height);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        depth.Row(y)[x] = uint16_t(levels.Row(y)[x] * kDepthOne + (levels.Row(y)[x] < 255 ? x % 7 : 0));
        state.Row(y)[x] = uint8_t(kind(random) == 0 ? kFilled : kCovered);
      }
    Plane8 fastState = state, plainState = state;
    Plane16 fastSource, plainSource;
    Plane8 fastSourceState, plainSourceState;
    MarkVisibility(depth, g.rows.data(), g.perLevel, 0.5, fastState, fastSource, fastSourceState);
    MarkVisibilityPlain(depth, g.rows.data(), g.perLevel, 0.5, plainState, plainSource, plainSourceState);
    ASSERT_TRUE(SamePlanes(fastState, plainState)) << width;
  }
}

TEST(MarkVisibility, TheTestAgainstADepthSeenFromTheSourceGivesThePlainBytes) {
  std::mt19937 random(16);
  for (Pair pair : {Pair::kShift, Pair::kTurned})
    for (int width : kWidths) {
      const int height = 5;
      SCOPED_TRACE(std::to_string(width) + (pair == Pair::kShift ? " shift" : " turned"));
      const Geometry g = MakeGeometry(pair, width, height, true);
      const Plane8 levels = PatchyDepth(random, width, height);
      Plane16 depth(width, height), sourceDepth(width, height);
      Plane8 state(width, height), sourceState(width, height);
      std::uniform_int_distribution<int> kind(0, 3), d(0, 255 * kDepthOne);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          depth.Row(y)[x] = uint16_t(levels.Row(y)[x] * kDepthOne);
          state.Row(y)[x] = uint8_t(kind(random) == 0 ? kFilled : kCovered);
          sourceDepth.Row(y)[x] = uint16_t(d(random));
          sourceState.Row(y)[x] = uint8_t(kind(random) == 0 ? kHole : kCovered);
        }
      Plane8 fast = state, plain = state;
      TestVisibility(depth, g.rows.data(), g.perLevel, 0.5, fast, sourceDepth, sourceState);
      TestVisibilityPlain(depth, g.rows.data(), g.perLevel, 0.5, plain, sourceDepth, sourceState);
      ASSERT_TRUE(SamePlanes(fast, plain));
    }
}

TEST(MarkVisibility, BackgroundBehindANearStripIsHiddenAndAVisibleFilledPixelIsCovered) {
  // Target depth: far background with a near strip at columns 20-29. The
  // source camera lies right of the target (a backward map into a camera
  // 20 mm right): there the strip moves left over the background left of it.
  const int width = 64, height = 2;
  const Geometry g = MakeGeometry(Pair::kShift, width, height, true, -20);
  Plane16 depth(width, height);
  Plane8 state(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      depth.Row(y)[x] = uint16_t((x >= 20 && x < 30 ? 255 : 0) * kDepthOne);
      state.Row(y)[x] = kCovered;
    }
  state.Row(0)[50] = kFilled;
  Plane16 sourceDepth;
  Plane8 sourceState;
  MarkVisibility(depth, g.rows.data(), g.perLevel, 0.5, state, sourceDepth, sourceState);
  int hidden = 0;
  for (int x = 0; x < width; ++x) hidden += state.Row(0)[x] == kHidden;
  EXPECT_EQ(hidden, 2);                      // the disparity difference, about 2.2 px
  EXPECT_EQ(state.Row(0)[18], kHidden);      // just left of the strip
  EXPECT_EQ(state.Row(0)[25], kCovered);     // the strip itself is seen
  EXPECT_EQ(state.Row(0)[50], kCovered);     // a filled pixel that the camera sees
}

// ---------------------------------------------------------------- texture fetch

TEST(TextureFetch, FastRowsGiveThePlainBytes) {
  std::mt19937 random(14);
  for (Pair pair : {Pair::kShift, Pair::kTurned})
    for (int width : kWidths)
      for (bool cubic : {true, false}) {
        const int height = 5;
        SCOPED_TRACE(std::to_string(width) + (pair == Pair::kShift ? " shift" : " turned") +
                     (cubic ? " cubic" : " linear"));
        const Geometry g = MakeGeometry(pair, width, height, true);
        std::array<Plane8, 3> source = {RandomPlane(random, width, height), RandomPlane(random, width, height),
                                        RandomPlane(random, width, height)};
        Plane16 depth(width, height);
        std::uniform_int_distribution<int> d(0, 255 * kDepthOne);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) depth.Row(y)[x] = uint16_t(d(random));
        // Mostly selected (the vector path's groups of four), some gaps.
        const Plane8 select = RandomPlane(random, width, height, 0, 7);
        std::array<std::array<Plane8, 3>, 2> out;
        std::array<Plane8, 2> valid;
        for (int run = 0; run < 2; ++run) {
          for (Plane8& p : out[size_t(run)]) {
            p.Resize(width, height);
            p.Fill(7);
          }
          valid[size_t(run)].Resize(width, height);
          valid[size_t(run)].Fill(9);
          FetchJob job;
          job.depth = depth.Rows();
          job.select = select.Rows();
          job.backward = g.rows.data();
          job.planes = {source[0].Rows(), source[1].Rows(), source[2].Rows()};
          job.width = width;
          job.height = height;
          job.cubic = cubic;
          job.out = {out[size_t(run)][0].Rows(), out[size_t(run)][1].Rows(), out[size_t(run)][2].Rows()};
          job.valid = valid[size_t(run)].Rows();
          if (run == 0) {
            FetchTexture(job);
          } else {
            FetchTexturePlain(job);
          }
        }
        ASSERT_TRUE(SamePlanes(valid[0], valid[1]));
        for (int p = 0; p < 3; ++p) ASSERT_TRUE(SamePlanes(out[0][size_t(p)], out[1][size_t(p)])) << "plane " << p;
      }
}

TEST(TextureFetch, CubicWeightsSumToOneAndReproduceALinearRamp) {
  for (int phase = 0; phase <= kPhases; ++phase) {
    const std::array<int32_t, 4>& w = CubicWeights(phase);
    EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 1 << kWeightBits) << phase;
  }
  // A ramp 0, 8, 16, ... fetched half a pixel over (a centre camera that is
  // the target: the depth is level 0 everywhere, the geometry moves nothing;
  // here the identity homography shifted by 0.5): values half-way between.
  const int width = 16, height = 1;
  std::vector<double> shift(size_t(kLevelCount) * 9, 0.0);
  std::array<const double*, kLevelCount> rows{};
  for (int level = 0; level < kLevelCount; ++level) {
    double* h = shift.data() + size_t(level) * 9;
    h[0] = h[4] = h[8] = 1.0;
    h[2] = 0.5;
    rows[size_t(level)] = h;
  }
  Plane8 ramp(width, height), flat(width, height);
  flat.Fill(128);
  for (int x = 0; x < width; ++x) ramp.Row(0)[x] = uint8_t(8 * x);
  Plane16 depth(width, height);
  depth.Fill(0);
  std::array<Plane8, 3> out = {Plane8(width, height), Plane8(width, height), Plane8(width, height)};
  Plane8 valid(width, height);
  FetchJob job;
  job.depth = depth.Rows();
  job.backward = rows.data();
  job.planes = {ramp.Rows(), flat.Rows(), flat.Rows()};
  job.width = width;
  job.height = height;
  job.out = {out[0].Rows(), out[1].Rows(), out[2].Rows()};
  job.valid = valid.Rows();
  FetchTexture(job);
  for (int x = 2; x < width - 3; ++x) EXPECT_EQ(out[0].Row(0)[x], 8 * x + 4) << x;
  EXPECT_EQ(valid.Row(0)[width - 1], 1);  // 15.5 lies inside (-1, W): the last column with itself
  // One column further every position lies past the picture.
  for (int level = 0; level < kLevelCount; ++level) shift[size_t(level) * 9 + 2] = width;
  FetchTexture(job);
  for (int x = 0; x < width; ++x) EXPECT_EQ(valid.Row(0)[x], 0) << x;
}

// ---------------------------------------------------------------- composition

struct ComposeFixture {
  int width, height;
  Plane16 depth;
  Plane8 state, viewValid, residualValid, distance, select;
  std::array<Plane8, 3> view, residual, out;
  ComposeJob Job() {
    ComposeJob job;
    job.depth = depth.Rows();
    job.state = state.Rows();
    job.view = {view[0].Rows(), view[1].Rows(), view[2].Rows()};
    job.viewValid = viewValid.Rows();
    job.residual = {residual[0].Rows(), residual[1].Rows(), residual[2].Rows()};
    job.residualValid = residualValid.Rows();
    job.width = width;
    job.height = height;
    job.blend = {128, 64};
    job.distance = distance.Rows();
    job.out = {out[0].Rows(), out[1].Rows(), out[2].Rows()};
    return job;
  }
  explicit ComposeFixture(int w, int h) : width(w), height(h) {
    depth.Resize(w, h);
    for (Plane8* p : {&state, &viewValid, &residualValid, &distance, &select}) p->Resize(w, h);
    for (int p = 0; p < 3; ++p) {
      view[size_t(p)].Resize(w, h);
      residual[size_t(p)].Resize(w, h);
      out[size_t(p)].Resize(w, h);
    }
  }
};

TEST(ComposeTarget, FastRowsGiveThePlainBytes) {
  std::mt19937 random(15);
  for (int width : kWidths) {
    const int height = 4;
    ComposeFixture f(width, height);
    std::uniform_int_distribution<int> kind(0, 9), level(0, 255 * kDepthOne);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int k = kind(random);
        f.state.Row(y)[x] = uint8_t(k < 6 ? kCovered : k < 8 ? kFilled : k < 9 ? kHidden : kHole);
        f.viewValid.Row(y)[x] = uint8_t(kind(random) != 0);
        f.depth.Row(y)[x] = uint16_t(level(random));
      }
    for (int p = 0; p < 3; ++p) {
      f.view[size_t(p)] = RandomPlane(random, width, height);
      f.residual[size_t(p)] = RandomPlane(random, width, height);
    }
    ComposeJob job = f.Job();
    SelectResidualPixels(job, f.select.Rows(), f.residualValid.Rows());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        EXPECT_EQ(f.residualValid.Row(y)[x], 0);
        const int k = kind(random);
        if (f.select.Row(y)[x]) f.residualValid.Row(y)[x] = uint8_t(k == 0 ? 0 : k == 1 ? kResidualNearEdge : 1);
      }
    ComposeTarget(job);
    std::array<Plane8, 3> fast = f.out;
    auto into = MakePicture(height, width, kYuv420);
    if (height % 2 == 0 && width % 2 == 0) ComposeTargetInto(job, *into);
    ComposeTargetPlain(job);
    if (height % 2 == 0 && width % 2 == 0) {
      // Straight into the picture: the bytes of the planes converted.
      auto converted = MakePicture(height, width, kYuv420);
      PlanesToPicture({f.out[0].Rows(), f.out[1].Rows(), f.out[2].Rows()}, *converted);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(into->GetBuffer()), size_t(into->GetFrameSize())),
                std::string(reinterpret_cast<const char*>(converted->GetBuffer()), size_t(converted->GetFrameSize())))
          << width;
    }
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < height; ++y) {
        if (p > 0 && (y & 1)) continue;  // chroma is composed on even rows only
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(fast[size_t(p)].Row(y)[x], f.out[size_t(p)].Row(y)[x]) << width << " " << p << " " << x << "," << y;
      }
  }
}

TEST(ComposeTarget, ResidualFillsTheHoleBlendsBesideItAndMissingPixelsTakeTheBackground) {
  // One row: view 100 everywhere, residual 200 everywhere; a hole at 4-5
  // (residual valid), a hole at 10-11 without residual between a near (8,
  // depth 200) and a far (12, depth 10) neighbour. The row below is a nearer
  // surface there (depth 100): it takes no part in the fill.
  ComposeFixture f(16, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 16; ++x) {
      f.state.Row(y)[x] = kCovered;
      f.viewValid.Row(y)[x] = 1;
      f.depth.Row(y)[x] = uint16_t((x < 10 ? 200 : y == 0 ? 10 : 100) * kDepthOne);
      for (int p = 0; p < 3; ++p) {
        f.view[size_t(p)].Row(y)[x] = uint8_t(100 + x);
        f.residual[size_t(p)].Row(y)[x] = 200;
      }
    }
  for (int x : {4, 5, 10, 11}) f.state.Row(0)[x] = kFilled;
  ComposeJob job = f.Job();
  SelectResidualPixels(job, f.select.Rows(), f.residualValid.Rows());
  for (int x = 0; x < 16; ++x) f.residualValid.Row(0)[x] = uint8_t(f.select.Row(0)[x] && (x < 9 || x > 12));
  ComposeTarget(job);
  const uint8_t* out = f.out[0].Row(0);
  EXPECT_EQ(out[4], 200);
  EXPECT_EQ(out[5], 200);
  EXPECT_EQ(out[3], (103 * 128 + 200 * 128 + 128) >> 8);  // distance 1: half and half
  EXPECT_EQ(out[2], (102 * 192 + 200 * 64 + 128) >> 8);   // distance 2: a quarter of the residual
  EXPECT_EQ(out[1], 101);                                 // beyond the band
  EXPECT_EQ(out[10], out[12]);                            // the farther neighbour's colour
  EXPECT_EQ(out[11], out[12]);
}

TEST(ComposeTarget, AMissingPixelBlendsItsRowsBackgroundWithItsColumnOnTheSameSurface) {
  // Nine rows of one far surface (depth 10), view colour 10 * (row + 1); row
  // 4 has a missing run at columns 4-5 between a near left neighbour (depth
  // 200) and the far right one (column 6, colour 50). Rows `hiddenAbove` and
  // `hiddenBelow` next to it are missing too (skipped: the search goes on);
  // a row marked `nearBelow` holds a nearer surface at column 4 (it ends the
  // search). Expected: the inverse-distance mean of the row's value (weight
  // 1/2 at column 4) and the supplied pixels found within four rows.
  struct Case {
    int hiddenAbove, hiddenBelow, nearBelow;
    int expected;
  };
  auto mean = [](std::initializer_list<std::pair<int, int>> terms) {  // (value, distance)
    int weighted = 0, weights = 0;
    for (const auto& t : terms) {
      weighted += t.first * (840 / t.second);
      weights += 840 / t.second;
    }
    return (2 * weighted + weights) / (2 * weights);
  };
  const Case cases[] = {
      {0, 0, 0, mean({{50, 2}, {40, 1}, {60, 1}})},  // both neighbours of its column
      {2, 0, 0, mean({{50, 2}, {20, 3}, {60, 1}})},  // two rows above missing too: the next one
      {0, 0, 1, mean({{50, 2}, {40, 1}})},            // a nearer surface below
      {4, 4, 0, 50},                                  // nothing within four rows: the row's value
  };
  for (const Case& c : cases) {
    ComposeFixture f(8, 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 8; ++x) {
        f.state.Row(y)[x] = kCovered;
        f.viewValid.Row(y)[x] = 1;
        f.depth.Row(y)[x] = uint16_t(10 * kDepthOne);
        for (int p = 0; p < 3; ++p) f.view[size_t(p)].Row(y)[x] = uint8_t(10 * (y + 1));
      }
    for (int x = 0; x < 4; ++x) f.depth.Row(4)[x] = uint16_t(200 * kDepthOne);
    for (int k = 0; k < 8; ++k) f.view[0].Row(4)[k] = 50;
    for (int x : {4, 5}) f.state.Row(4)[x] = kHole;
    for (int k = 1; k <= c.hiddenAbove; ++k) f.state.Row(4 - k)[4] = kHole;
    for (int k = 1; k <= c.hiddenBelow; ++k) f.state.Row(4 + k)[4] = kHole;
    if (c.nearBelow) f.depth.Row(4 + c.nearBelow)[4] = uint16_t(200 * kDepthOne);
    ComposeJob job = f.Job();
    SelectResidualPixels(job, f.select.Rows(), f.residualValid.Rows());
    ComposeTarget(job);
    EXPECT_EQ(f.out[0].Row(4)[4], c.expected) << c.hiddenAbove << " " << c.hiddenBelow << " " << c.nearBelow;
  }
}

TEST(ComposeTarget, TheResidualTakesTheBandBesideAHoleOnItsSurfaceWhereTheViewIsMixed) {
  // One row: a near surface (depth 200) at columns 0-5, a hole at 6-7 (depth
  // of the far surface, residual valid), the far surface (depth 10, view 150)
  // from column 8 on. Band pixel 8 (distance 1, the hole's surface) holds a
  // centre view mixed with the near edge (60) and a residual of 148 by
  // default; column 10, beyond the band, is the surface's colour.
  struct Case {
    const char* what;
    int view, residual, flag;
    int expected;
  };
  const int half = (60 * 128 + 148 * 128 + 128) >> 8;
  const Case cases[] = {
      {"residual nearer the surface's colour: the background weight", 60, 148, 1, 148},
      {"residual beside a nearer edge too: the standard weight", 60, 148, kResidualNearEdge, half},
      {"view and residual close: the standard weight", 140, 150, 1, (140 * 128 + 150 * 128 + 128) >> 8},
      {"view nearer the surface's colour: the standard weight", 148, 60, 1, (148 * 128 + 60 * 128 + 128) >> 8},
  };
  for (const Case& c : cases) {
    ComposeFixture f(16, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 16; ++x) {
        f.state.Row(y)[x] = kCovered;
        f.viewValid.Row(y)[x] = 1;
        f.depth.Row(y)[x] = uint16_t((x < 6 ? 200 : 10) * kDepthOne);
        for (int p = 0; p < 3; ++p) {
          f.view[size_t(p)].Row(y)[x] = uint8_t(x < 6 ? 30 : 150);
          f.residual[size_t(p)].Row(y)[x] = uint8_t(x < 6 ? 30 : 150);
        }
      }
    for (int x : {6, 7}) f.state.Row(0)[x] = kFilled;
    f.view[0].Row(0)[5] = 90;  // mixed too, the residual nearer the near surface's colour
    f.residual[0].Row(0)[5] = 40;
    f.view[0].Row(0)[8] = uint8_t(c.view);
    f.residual[0].Row(0)[8] = uint8_t(c.residual);
    ComposeJob job = f.Job();
    job.blendBackground = {256, 128};
    SelectResidualPixels(job, f.select.Rows(), f.residualValid.Rows());
    for (int x = 0; x < 16; ++x) f.residualValid.Row(0)[x] = f.select.Row(0)[x];
    f.residualValid.Row(0)[8] = uint8_t(c.flag);
    ComposeTarget(job);
    EXPECT_EQ(f.out[0].Row(0)[8], c.expected) << c.what;
    // The near side of the hole (column 5, distance 1) keeps the standard weight.
    EXPECT_EQ(f.out[0].Row(0)[5], (90 * 128 + 40 * 128 + 128) >> 8) << c.what;
    ComposeTargetPlain(job);
    EXPECT_EQ(f.out[0].Row(0)[8], c.expected) << c.what << " (plain)";
  }
}

TEST(ComposeTarget, AFilledHolePixelNextToTheOccluderTakesAQuarterOfItsColour) {
  // One row: a near surface (depth 200, view 40) at columns 0-5, a hole at
  // 6-8 that only the residual (200) supplies, the far surface (depth 10,
  // view 200) from column 9 on. The residual is not valid beside the hole.
  // A hole the depth step uncovered (kFilled) mixes the occluder in at its
  // first pixel; one the centre camera cannot see (kHidden) does not, nor
  // does the far side of the hole.
  for (const uint8_t hole : {uint8_t(kFilled), uint8_t(kHidden)}) {
    ComposeFixture f(16, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 16; ++x) {
        f.state.Row(y)[x] = kCovered;
        f.viewValid.Row(y)[x] = 1;
        f.depth.Row(y)[x] = uint16_t((x < 6 ? 200 : 10) * kDepthOne);
        for (int p = 0; p < 3; ++p) {
          f.view[size_t(p)].Row(y)[x] = uint8_t(x < 6 ? 40 : 200);
          f.residual[size_t(p)].Row(y)[x] = 200;
        }
      }
    for (int x : {6, 7, 8}) f.state.Row(0)[x] = hole;
    ComposeJob job = f.Job();
    SelectResidualPixels(job, f.select.Rows(), f.residualValid.Rows());
    for (int x : {6, 7, 8}) f.residualValid.Row(0)[x] = 1;
    for (auto compose : {&ComposeTarget, &ComposeTargetPlain}) {
      compose(job);
      for (int p = 0; p < 3; ++p) {
        const uint8_t* out = f.out[size_t(p)].Row(0);
        EXPECT_EQ(out[5], 40) << p;
        EXPECT_EQ(out[6], hole == kFilled ? (40 + 3 * 200 + 2) >> 2 : 200) << int(hole) << " " << p;
        EXPECT_EQ(out[7], 200) << p;
        EXPECT_EQ(out[8], 200) << p;
      }
    }
  }
}

}  // namespace
