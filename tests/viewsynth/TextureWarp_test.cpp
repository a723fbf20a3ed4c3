#include "viewsynth/TextureWarp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <opencv2/core.hpp>


namespace {

using view_synthesis::viewsynth::CopyMaskedPixels;
using view_synthesis::viewsynth::InterpolateSample;
using view_synthesis::viewsynth::OcclusionSearch;
using view_synthesis::viewsynth::PackedTexture;
using view_synthesis::viewsynth::SmoothSeams;
using view_synthesis::viewsynth::TextureWarpJob;
using view_synthesis::viewsynth::WarpTexture;

// The occlusion search as the decoder describes it, step by step in doubles.
bool referenceSearch(const std::vector<uint8_t>& d, int x, double maxDisparity, double perLevel,
                     double minDisparity, bool left) {
  const int width = int(d.size());
  double s = maxDisparity;
  int steps = 0;
  do {
    const double at = left ? x - s : x + s;
    if (at > -1.0 && at < width) {  // trunc(at) inside the row
      const int o = int(at);
      const int delta = d[size_t(o)] - d[size_t(x)];
      const double e = left ? perLevel * delta : perLevel * delta + minDisparity;
      if (delta > 8) {
        if (e > s) return true;
        const double atQ = left ? x - e : x + e;
        if (atQ > -1.0 && atQ < width && d[size_t(int(atQ))] - d[size_t(x)] >= 0.5 * delta) return true;
      }
    }
    s = s - maxDisparity / 16;
  } while (s > 0 && ++steps < 64);
  return false;
}

struct SearchCase {
  const char* name;
  bool left;
  int nearFrom;      // the nearer depth lies at offsets nearFrom ... 16 on the searched side
  int nearerValue;   // (own depth and every other sample 100)
  int probeValue;    // depth at the probe column x +- 4 (the reach of the 0.5 rule)
  double perLevel;
  double minDisparity;
  bool edge;
};

// Row of 40 samples, x = 20, maxDisparity 16: the steps visit offsets 16, 15, ..., 1.
TEST(OcclusionSearch, FollowsThresholdEightHalfRuleAndLeftReach) {
  const SearchCase cases[] = {
      {"step of 8 is no edge", false, 5, 108, 108, 10.0, 0.0, false},
      {"step of 9 reaching past s is an edge", false, 5, 109, 109, 2.0, 0.0, true},
      {"left: step of 8 is no edge", true, 5, 108, 108, 10.0, 0.0, false},
      {"left: step of 9 reaching past s is an edge", true, 5, 109, 109, 2.0, 0.0, true},
      // delta 40, reach 0.1 * 40 = 4 < 16: the probe at x + 4 must be >= 100 + 20.
      {"half rule met at the probe", false, 5, 140, 120, 0.1, 0.0, true},
      {"half rule missed by one", false, 5, 140, 119, 0.1, 0.0, false},
      {"left: half rule met at the probe", true, 5, 140, 120, 0.1, 0.0, true},
      {"left: half rule missed by one", true, 5, 140, 119, 0.1, 0.0, false},
      // 0.3 * 40 = 12 <= 16, plus minDisparity 5 = 17 > 16; the probe at 12 is not nearer.
      {"right reach includes minDisparity", false, 13, 140, 100, 0.3, 5.0, true},
      {"left reach has no minDisparity term", true, 13, 140, 100, 0.3, 5.0, false},
  };
  for (const SearchCase& c : cases) {
    std::vector<uint8_t> row(40, 100);
    const int x = 20;
    for (int k = c.nearFrom; k <= 16; ++k) row[size_t(c.left ? x - k : x + k)] = uint8_t(c.nearerValue);
    row[size_t(c.left ? x - 4 : x + 4)] = uint8_t(c.probeValue);
    const OcclusionSearch search(16.0, c.perLevel, c.minDisparity);
    EXPECT_EQ(search.IsEdge(row.data(), 40, x, c.left), c.edge) << c.name;
    EXPECT_EQ(referenceSearch(row, x, 16.0, c.perLevel, c.minDisparity, c.left), c.edge) << c.name;
  }
}

// x - s = -0.5 truncates to column 0, which the left search then reads; with
// maxDisparity 24.5 the next offset already lands on column 1, so only that
// first step can see the nearer sample at column 0.
TEST(OcclusionSearch, LeftOffsetJustBeforeTheRowReadsColumnZero) {
  std::vector<uint8_t> row(30, 100);
  row[0] = 200;
  const OcclusionSearch search(24.5, 1.0, 0.0);
  EXPECT_EQ(search.Steps()[1], 24.5 - 24.5 / 16);
  EXPECT_TRUE(search.IsEdge(row.data(), 30, 24, true));
  EXPECT_TRUE(referenceSearch(row, 24, 24.5, 1.0, 0.0, true));
  std::vector<uint8_t> edges(30), scratch;
  search.MarkEdges(row.data(), 30, true, edges.data(), scratch);
  EXPECT_EQ(edges[24], 1);
}

TEST(OcclusionSearch, StepsShrinkBySixteenthsAndRunAtLeastOnce) {
  EXPECT_EQ(OcclusionSearch(16.0, 0, 0).Steps().size(), 16u);
  EXPECT_DOUBLE_EQ(OcclusionSearch(16.0, 0, 0).Steps().back(), 1.0);
  EXPECT_EQ(OcclusionSearch(0.0, 0, 0).Steps().size(), 1u);
  EXPECT_EQ(OcclusionSearch(std::nan(""), 0, 0).Steps().size(), 1u);
  EXPECT_EQ(OcclusionSearch(std::numeric_limits<double>::infinity(), 0, 0).Steps().size(), 1u);
  // A step too small to change s would never end the loop.
  EXPECT_LE(OcclusionSearch(std::numeric_limits<double>::denorm_min(), 0, 0).Steps().size(), 64u);
}

// Piecewise flat rows with random steps, random geometry constants (whole and
// fractional, beyond the row, zero, not finite): the row marking (also under
// a mask) and the single search agree with the literal search at every column.
TEST(OcclusionSearch, RowMarkingMatchesLiteralSearch) {
  std::mt19937 random(7);
  const double specials[] = {0.0, 0.5, 1.0, 3.5, 16.0, 16.0000001, 31.999999999, 100.0, 1e12,
                             std::numeric_limits<double>::infinity(), std::nan("")};
  std::vector<uint8_t> edges, scratch;
  int edgeCount = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int width = 1 + int(random() % 90);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    int level = int(random() % 256);
    for (int x = 0; x < width; ++x) {
      if (random() % 6 == 0) level = int(random() % 256);
      row[size_t(x)] = uint8_t(level);
    }
    const double maxDisparity = trial % 4 == 0 ? specials[random() % std::size(specials)]
                                               : std::uniform_real_distribution<double>(0, 40)(random);
    const double perLevel = std::uniform_real_distribution<double>(0, 0.4)(random);
    const double minDisparity = std::uniform_real_distribution<double>(0, 6)(random);
    const bool left = trial % 2 == 1;
    const OcclusionSearch search(maxDisparity, perLevel, minDisparity);
    std::vector<uint8_t> mask(static_cast<size_t>(width));
    for (uint8_t& m : mask) m = random() % 3 == 0 ? 255 : 0;
    edges.assign(size_t(width), 2);
    search.MarkEdges(row.data(), width, left, edges.data(), scratch);
    std::vector<uint8_t> maskedEdges(size_t(width), 2);
    search.MarkEdges(row.data(), width, left, maskedEdges.data(), scratch, mask.data());
    for (int x = 0; x < width; ++x) {
      const bool expected = referenceSearch(row, x, maxDisparity, perLevel, minDisparity, left);
      ASSERT_EQ(edges[size_t(x)], expected ? 1 : 0) << "trial " << trial << " x " << x;
      ASSERT_EQ(maskedEdges[size_t(x)], expected && mask[size_t(x)] ? 1 : 0) << "trial " << trial << " x " << x;
      ASSERT_EQ(search.IsEdge(row.data(), width, x, left), expected) << "trial " << trial << " x " << x;
      edgeCount += expected;
    }
  }
  EXPECT_GT(edgeCount, 1000);  // the random rows do exercise edges
}

TEST(InterpolateSample, WeighsNeighboursAndClampsOutsideTheRange) {
  const uint8_t row[] = {250, 0, 77};
  EXPECT_EQ(InterpolateSample(row, 0, 1, 0.25), 188);  // 0.75 * 250 + 0.5 = 188
  EXPECT_EQ(InterpolateSample(row, 2, 2, 0.75), 77);   // last column with itself
  // Just left of column 0 the weight is negative: 1.5 * 250 - 0 = 375 -> 255,
  // and 1.5 * 0 - 0.5 * 77 = -38.5 -> 0 (never the low 8 bits).
  EXPECT_EQ(InterpolateSample(row, 0, 1, -0.5), 255);
  EXPECT_EQ(InterpolateSample(row, 1, 2, -0.5), 0);
}

// Pure horizontal shift by `shift` columns for every level: x_source = x + shift.
std::vector<double> shiftHomography(double shift) { return {1, 0, shift, 0, 1, 0, 0, 0, 1}; }

struct WarpFixture {
  int width, height;
  std::vector<std::vector<uint8_t>> planes;  // 3 planes of rows
  std::vector<std::vector<uint8_t>> depth, mask, colour, coverage, holes;
  std::vector<const uint8_t*> planeRows[3], depthRows, maskRows;
  std::vector<uint8_t*> colourRows, coverageRows, holeRows;
  std::vector<double> homography;
  std::vector<const double*> levels;
  bool keepSkipped = false;

  WarpFixture(int w, int h, double shift) : width(w), height(h), homography(shiftHomography(shift)) {
    planes.assign(3, std::vector<uint8_t>(size_t(w * h)));
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < w * h; ++i) planes[size_t(p)][size_t(i)] = uint8_t(10 + 30 * p + 7 * i);
    depth.assign(size_t(h), std::vector<uint8_t>(size_t(w), 50));
    mask.assign(size_t(h), std::vector<uint8_t>(size_t(w), 255));
    colour.assign(size_t(h), std::vector<uint8_t>(size_t(3 * w), 1));
    coverage.assign(size_t(h), std::vector<uint8_t>(size_t(w), 1));
    holes.assign(size_t(h), std::vector<uint8_t>(size_t(w), 1));
    for (int y = 0; y < h; ++y) {
      for (int p = 0; p < 3; ++p) planeRows[p].push_back(planes[size_t(p)].data() + y * w);
      depthRows.push_back(depth[size_t(y)].data());
      maskRows.push_back(mask[size_t(y)].data());
      colourRows.push_back(colour[size_t(y)].data());
      coverageRows.push_back(coverage[size_t(y)].data());
      holeRows.push_back(holes[size_t(y)].data());
    }
    levels.assign(256, homography.data());
  }
  uint8_t texture(int p, int y, int x) const { return planes[size_t(p)][size_t(y * width + x)]; }
  // Without keepCoverage the warp writes the holes only (as the programs run it).
  void run(const OcclusionSearch& search, bool useMask, bool searchLeft, const PackedTexture* packed = nullptr,
           bool keepCoverage = true) {
    TextureWarpJob job;
    job.depth = depthRows.data();
    job.texture = {planeRows[0].data(), planeRows[1].data(), planeRows[2].data()};
    job.mask = useMask ? maskRows.data() : nullptr;
    job.backward = levels.data();
    job.width = width;
    job.height = height;
    job.search = &search;
    job.searchLeft = searchLeft;
    job.colour = colourRows.data();
    job.coverage = keepCoverage ? coverageRows.data() : nullptr;
    job.packed = packed ? packed->Rows() : nullptr;
    job.holes = holeRows.data();
    job.keepSkipped = keepSkipped;
    WarpTexture(job);
  }
};

TEST(WarpTexture, InterpolatesAlongTheRowAndUsesTheLastColumnAlone) {
  WarpFixture f(6, 2, 0.75);
  const OcclusionSearch noSearch(0, 0, 0);
  f.run(noSearch, false, false);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 6; ++x) {
      const int x1 = x + 1 < 6 ? x + 1 : 5;
      for (int p = 0; p < 3; ++p) {
        const int expected = int(0.25 * f.texture(p, y, x) + 0.75 * f.texture(p, y, x1) + 0.5);
        EXPECT_EQ(f.colour[size_t(y)][size_t(3 * x + p)], expected) << y << "," << x << "," << p;
      }
      EXPECT_EQ(f.coverage[size_t(y)][size_t(x)], 255);
    }
    // u = 5.75 at the last column: x0 = 5, x1 = 5, the sample itself.
    EXPECT_EQ(f.colour[size_t(y)][15], f.texture(0, y, 5));
  }
}

TEST(WarpTexture, PositionsOutsideThePictureBecomeNeutralHoles) {
  WarpFixture f(5, 1, -1.0);  // column 0 maps to -1: outside; column 1 to 0
  const OcclusionSearch noSearch(0, 0, 0);
  f.run(noSearch, false, false);
  EXPECT_EQ(f.coverage[0][0], 0);
  EXPECT_EQ(f.colour[0][0], 128);
  EXPECT_EQ(f.colour[0][1], 128);
  EXPECT_EQ(f.coverage[0][1], 255);
  EXPECT_EQ(f.colour[0][3], f.texture(0, 0, 0));

  WarpFixture g(5, 1, -0.5);  // column 0 maps to -0.5: x0 = 0 with a negative weight
  g.planes[0][0] = 250;
  g.planes[0][1] = 0;
  g.run(noSearch, false, false);
  EXPECT_EQ(g.coverage[0][0], 255);
  EXPECT_EQ(g.colour[0][0], 255);
}

TEST(WarpTexture, MaskSkipsPixelsAndEdgesBecomeHoles) {
  WarpFixture f(20, 1, 0.0);
  for (int x = 0; x < 20; ++x) f.mask[0][size_t(x)] = x < 10 ? 0 : 255;
  // A nearer object at columns 15 ... 19 hides columns up to 14 when searching right.
  for (int x = 15; x < 20; ++x) f.depth[0][size_t(x)] = 200;
  const OcclusionSearch search(8.0, 1.0, 0.0);  // reach 150 > s
  // keepSkipped: the skipped pixels keep the fixture's colour 1, all else alike.
  for (const bool keepSkipped : {false, true}) {
    for (auto& row : f.colour) std::fill(row.begin(), row.end(), uint8_t(1));
    f.keepSkipped = keepSkipped;
    f.run(search, true, false);
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(f.colour[0][size_t(3 * x)], keepSkipped ? 1 : 128) << x;  // skipped
      EXPECT_EQ(f.colour[0][size_t(3 * x + 2)], keepSkipped ? 1 : 128) << x;
      EXPECT_EQ(f.coverage[0][size_t(x)], 255) << x;
    }
    for (int x = 10; x < 20; ++x) {
      const bool hidden = x >= 15 - 8 && x < 15;  // within maxDisparity of the nearer edge
      EXPECT_EQ(f.coverage[0][size_t(x)], hidden ? 0 : 255) << x;
      EXPECT_EQ(f.colour[0][size_t(3 * x)], hidden ? 128 : f.texture(0, 0, x)) << x;
    }
  }
}

// The warp against a plain scalar reading on seeded random pictures of odd
// and even sizes: random texture and depth, a perspective homography per depth
// level (w varies along the row; in some trials w is 1 for every other level),
// with and without a mask, both search directions, a packed texture given or
// not, must give the reference's bytes, and the hole mask the complement of
// the coverage (the table test holds every vector set to the plain kernels).
TEST(WarpTexture, MatchesAPlainScalarReadingOnRandomPictures) {
  {
    std::mt19937 random(1213);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 3}, {6, 2}, {7, 3}, {33, 5}, {64, 4}, {67, 3}};
    int holes = 0, fetched = 0;
    for (const auto& size : sizes) {
      const int width = size[0], height = size[1];
      for (int trial = 0; trial < 9; ++trial) {
        WarpFixture f(width, height, 0.0);
        for (auto& plane : f.planes)
          for (uint8_t& sample : plane) sample = uint8_t(random() % 256);
        for (auto& row : f.depth)
          for (uint8_t& d : row) d = uint8_t(random() % 4 * 60 + random() % 5);
        for (auto& row : f.mask)
          for (uint8_t& m : row) m = random() % 3 == 0 ? 255 : 0;
        std::vector<std::vector<double>> homographies(256);
        for (int level = 0; level < 256; ++level) {
          const double shift = 3.0 * std::sin(level * 0.1) + jitter(random) * 50;
          homographies[size_t(level)] = {1 + jitter(random), jitter(random), shift, jitter(random), 1 + jitter(random),
                                         jitter(random) * 20, jitter(random) * 0.05, jitter(random) * 0.05, 1.0};
          // From trial 3 on, every other level keeps w = 1 (a shift-like mapping),
          // so that pixel pairs mix divided and undivided positions; from trial 6
          // on w is h8 at every level (1, or near 1 for every third level: the
          // warp then takes w per level).
          if ((trial >= 3 && level % 2 == 0) || trial >= 6)
            homographies[size_t(level)][6] = homographies[size_t(level)][7] = 0.0;
          if (trial >= 6 && level % 3 == 1) homographies[size_t(level)][8] = 1.0 + jitter(random) * 0.01;
          f.levels[size_t(level)] = homographies[size_t(level)].data();
        }
        const OcclusionSearch search(6.5, 0.05, 0.5);
        const bool useMask = trial % 2 == 1;
        const bool searchLeft = trial % 3 == 0;
        // Some trials hand the warp a packed texture (else an unmasked warp packs its own).
        PackedTexture packed;
        ASSERT_TRUE(packed.Pack({f.planeRows[0].data(), f.planeRows[1].data(), f.planeRows[2].data()}, width, height));
        f.run(search, useMask, searchLeft, trial % 4 >= 2 ? &packed : nullptr);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const uint8_t* got = &f.colour[size_t(y)][size_t(3 * x)];
            const uint8_t covered = f.coverage[size_t(y)][size_t(x)];
            ASSERT_EQ(f.holes[size_t(y)][size_t(x)], uint8_t(~covered)) << width << "x" << height << " at " << y << "," << x;
            if (useMask && f.mask[size_t(y)][size_t(x)] == 0) {
              ASSERT_EQ(covered, 255);
              ASSERT_EQ(got[0], 128);
              continue;
            }
            const double* h = f.levels[f.depth[size_t(y)][size_t(x)]];
            const double a = h[0] * x + h[1] * y + h[2];
            const double b = h[3] * x + h[4] * y + h[5];
            const double w = h[6] * x + h[7] * y + h[8];
            const double u = a / w;
            const double v = b / w + 0.5;
            const bool inside = u > -1.0 && u < width && v > -1.0 && v < height;
            const bool edge = search.IsEdge(f.depth[size_t(y)].data(), width, x, searchLeft);
            if (!inside || edge) {
              ASSERT_EQ(covered, 0) << width << "x" << height << " at " << y << "," << x;
              for (int p = 0; p < 3; ++p) ASSERT_EQ(got[p], 128);
              ++holes;
              continue;
            }
            ASSERT_EQ(covered, 255) << width << "x" << height << " at " << y << "," << x;
            ++fetched;
            const int x0 = int(u);
            const int x1 = x0 + 1 >= width ? width - 1 : x0 + 1;
            const int r = int(v);
            for (int p = 0; p < 3; ++p) {
              ASSERT_EQ(got[p], InterpolateSample(f.planeRows[p][size_t(r)], x0, x1, u - x0))
                  << width << "x" << height << " at " << y << "," << x << " plane " << p;
            }
          }
        }
        // The same warp without coverage rows gives the same colour and holes.
        const auto colour = f.colour;
        const auto holeMask = f.holes;
        for (auto& row : f.holes) std::fill(row.begin(), row.end(), uint8_t(1));
        f.run(search, useMask, searchLeft, trial % 4 >= 2 ? &packed : nullptr, false);
        ASSERT_EQ(f.colour, colour) << width << "x" << height;
        ASSERT_EQ(f.holes, holeMask) << width << "x" << height;
      }
    }
    EXPECT_GT(holes, 20);
    EXPECT_GT(fetched, 200);
  }
}

// Packed rows: Y, U, V, 0 per pixel and one more pixel repeating the last,
// for widths around the sixteen-pixel blocks.
TEST(PackedTexture, InterleavesThePlanesAndRepeatsTheLastPixel) {
  std::mt19937 random(5);
  for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 35, 64, 65, 66, 67}) {
    const int height = 3;
    WarpFixture f(width, height, 0.0);
    for (auto& plane : f.planes)
      for (uint8_t& sample : plane) sample = uint8_t(random() % 256);
    PackedTexture packed;
    ASSERT_TRUE(packed.Pack({f.planeRows[0].data(), f.planeRows[1].data(), f.planeRows[2].data()}, width, height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x <= width; ++x) {
        const uint8_t* pixel = packed.Rows()[y] + 4 * x;
        const int column = std::min(x, width - 1);
        for (int p = 0; p < 3; ++p) ASSERT_EQ(pixel[p], f.texture(p, y, column)) << width << " " << y << "," << x;
        ASSERT_EQ(pixel[3], 0) << width << " " << y << "," << x;
      }
    }
  }
}

// A 3-channel picture of one luma value per row (vertical) or column.
struct SeamPicture {
  int width, height;
  std::vector<std::vector<uint8_t>> colour, mask;
  std::vector<uint8_t*> colourRows;
  std::vector<const uint8_t*> maskRows;
  SeamPicture(int w, int h) : width(w), height(h) {
    colour.assign(size_t(h), std::vector<uint8_t>(size_t(3 * w), 0));
    mask.assign(size_t(h), std::vector<uint8_t>(size_t(w), 0));
    for (int y = 0; y < h; ++y) {
      colourRows.push_back(colour[size_t(y)].data());
      maskRows.push_back(mask[size_t(y)].data());
    }
  }
  uint8_t& luma(int y, int x) { return colour[size_t(y)][size_t(3 * x)]; }
  void smooth() { SmoothSeams(colourRows.data(), maskRows.data(), width, height); }
};

TEST(SmoothSeams, BlendsLumaStepsBelowTwentyAcrossMaskEdges) {
  // Column of 6 rows: luma 100, 100, 100, 100 + step, 100 + step, 100 + step;
  // the mask changes between rows 2 and 3.
  for (const int step : {19, 20}) {
    SeamPicture p(1, 6);
    for (int y = 0; y < 6; ++y) {
      p.luma(y, 0) = uint8_t(y < 3 ? 100 : 100 + step);
      p.colour[size_t(y)][1] = 90;
      p.colour[size_t(y)][2] = 91;
      p.mask[size_t(y)][0] = y < 3 ? 0 : 255;
    }
    p.smooth();
    if (step == 19) {
      EXPECT_EQ(p.luma(2, 0), (100 + 200 + 119 + 2) >> 2);  // 105
      EXPECT_EQ(p.luma(3, 0), (105 + 238 + 119 + 2) >> 2);  // 116, with the new row 2
    } else {
      EXPECT_EQ(p.luma(2, 0), 100);
      EXPECT_EQ(p.luma(3, 0), 120);
    }
    for (int y = 0; y < 6; ++y) {
      EXPECT_EQ(p.colour[size_t(y)][1], 90);
      EXPECT_EQ(p.colour[size_t(y)][2], 91);
    }
  }
  // The same along a row: mask step between columns 2 and 3.
  SeamPicture r(6, 1);
  for (int x = 0; x < 6; ++x) {
    r.luma(0, x) = uint8_t(x < 3 ? 100 : 119);
    r.mask[0][size_t(x)] = x < 3 ? 0 : 255;
  }
  r.smooth();
  EXPECT_EQ(r.luma(0, 2), 105);
  EXPECT_EQ(r.luma(0, 3), 116);
  EXPECT_EQ(r.luma(0, 1), 100);
  EXPECT_EQ(r.luma(0, 4), 119);
}

TEST(SmoothSeams, NeverBlendsThePairsAtThePictureBorder) {
  // Mask steps only between rows 0 and 1, rows H-2 and H-1, columns 0 and 1 and
  // columns W-2 and W-1: vertical pairs run from rows (1, 2) to (H-3, H-2),
  // horizontal pairs from columns (1, 2) to (W-3, W-2).
  SeamPicture p(6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool border = y == 0 || y == 5 || x == 0 || x == 5;
      p.luma(y, x) = uint8_t(border ? 110 : 100);
      p.mask[size_t(y)][size_t(x)] = border ? 255 : 0;
    }
  const auto before = p.colour;
  p.smooth();
  EXPECT_EQ(p.colour, before);
}

}  // namespace

namespace {

// The seam smoothing as stated, pair by pair, on copies of the rows.
void referenceSmoothSeams(std::vector<std::vector<uint8_t>>& colour, const std::vector<std::vector<uint8_t>>& mask,
                          int width, int height) {
  for (int y = 1; y <= height - 3; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t i = size_t(3 * x);
      uint8_t& a = colour[size_t(y)][i];
      uint8_t& b = colour[size_t(y + 1)][i];
      if (mask[size_t(y)][size_t(x)] == mask[size_t(y + 1)][size_t(x)] || std::abs(a - b) >= 20) continue;
      a = uint8_t((colour[size_t(y - 1)][i] + 2 * a + b + 2) >> 2);
      b = uint8_t((a + 2 * b + colour[size_t(y + 2)][i] + 2) >> 2);
    }
  for (int y = 0; y < height; ++y)
    for (int x = 1; x <= width - 3; ++x) {
      std::vector<uint8_t>& row = colour[size_t(y)];
      const size_t i = size_t(3 * x);
      if (mask[size_t(y)][size_t(x)] == mask[size_t(y)][size_t(x + 1)] || std::abs(row[i] - row[i + 3]) >= 20)
        continue;
      row[i] = uint8_t((row[i - 3] + 2 * row[i] + row[i + 3] + 2) >> 2);
      row[i + 3] = uint8_t((row[i] + 2 * row[i + 3] + row[i + 6] + 2) >> 2);
    }
}

// The seam smoothing against the pair-by-pair smoothing on random pictures
// with runs of mask values, odd widths and the tails of 16 and 32 columns.
TEST(SmoothSeams, MatchesPairByPairSmoothingOnRandomPictures) {
  std::mt19937 random(21);
  {
    for (const int width : {1, 2, 3, 4, 5, 9, 17, 31, 32, 33, 34, 35, 36, 64, 65, 66, 67, 70, 99}) {
      for (const int height : {1, 3, 4, 7}) {
        SeamPicture p(width, height);
        for (int y = 0; y < height; ++y) {
          uint8_t value = 0;
          for (int x = 0; x < width; ++x) {
            if (random() % 5 == 0) value = random() % 2 ? 255 : 0;
            p.mask[size_t(y)][size_t(x)] = value;
            p.luma(y, x) = uint8_t(100 + random() % 30);
            p.colour[size_t(y)][size_t(3 * x + 1)] = uint8_t(random());
            p.colour[size_t(y)][size_t(3 * x + 2)] = uint8_t(random());
          }
        }
        std::vector<std::vector<uint8_t>> expected = p.colour;
        referenceSmoothSeams(expected, p.mask, width, height);
        p.smooth();
        ASSERT_EQ(p.colour, expected) << width << " x " << height;
      }
    }
  }
}

// The masked copy against OpenCV's, on sparse and dense masks with odd widths
// and the tails of the sixteen-sample scan.
TEST(CopyMaskedPixels, MatchesOpenCvMaskedCopy) {
  std::mt19937 random(15);
  for (const int width : {1, 2, 3, 7, 9, 15, 16, 17, 31, 32, 33, 35, 63, 64, 65, 67, 130}) {
    for (const int height : {1, 3, 6}) {
      for (const int percentSet : {0, 2, 30, 100}) {
        cv::Mat source(height, width, CV_8UC3), target(height, width, CV_8UC3), mask(height, width, CV_8UC1);
        cv::randu(source, 0, 256);
        cv::randu(target, 0, 256);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            mask.at<uint8_t>(y, x) = int(random() % 100) < percentSet ? uint8_t(1 + random() % 255) : 0;
        cv::Mat expected = target.clone();
        source.copyTo(expected, mask);
        std::vector<uint8_t*> targetRows, sourceRows, maskRows;
        for (int y = 0; y < height; ++y) {
          targetRows.push_back(target.ptr<uint8_t>(y));
          sourceRows.push_back(source.ptr<uint8_t>(y));
          maskRows.push_back(mask.ptr<uint8_t>(y));
        }
        CopyMaskedPixels(targetRows.data(), sourceRows.data(), maskRows.data(), width, height);
        ASSERT_EQ(cv::norm(target, expected, cv::NORM_INF), 0.0)
            << width << " x " << height << ", " << percentSet << " % set";
      }
    }
  }
}

}  // namespace
