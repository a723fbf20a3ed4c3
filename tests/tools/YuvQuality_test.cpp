#include "tools/YuvQuality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "QualityFixtures.h"
#include "TestSupport.h"
#include "common/CIYuv.h"

using namespace view_synthesis;
using namespace view_synthesis::tools;
using qualityfixtures::SequenceShape;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Frame f of raw 4:2:0 bytes into a picture of their size.
void Load(CIYuv& p, const std::string& bytes, int f) {
  size_t at = size_t(f) * size_t(p.GetWidth() * p.GetHeight() + 2 * p.PlaneWidth(1) * p.PlaneHeight(1));
  for (int plane = 0; plane < 3; ++plane) {
    for (int y = 0; y < p.PlaneHeight(plane); ++y) {
      std::memcpy(p.Row(plane, y), bytes.data() + at, size_t(p.PlaneWidth(plane)));
      at += size_t(p.PlaneWidth(plane));
    }
  }
}

// Every sample of p from value(plane, x, y), in the plane's own coordinates.
void Fill(CIYuv& p, const std::function<int(int, int, int)>& value) {
  for (int plane = 0; plane < 3; ++plane) {
    for (int y = 0; y < p.PlaneHeight(plane); ++y) {
      for (int x = 0; x < p.PlaneWidth(plane); ++x) p.Row(plane, y)[x] = uint8_t(value(plane, x, y));
    }
  }
}

// ---- SSIM ----

// ffmpeg 5.1.9 (Debian 12), per frame Y, U, V as its ssim filter prints them:
//   ffmpeg -s WxH -pix_fmt yuv420p -f rawvideo -i A.yuv -s WxH -pix_fmt yuv420p -f rawvideo -i B.yuv
//          -lavfi ssim=stats_file=- -f null -
// on the sequences of qualityfixtures::Sequence with these shapes.
struct FfmpegCase {
  const char* what;
  SequenceShape a, b;
  const char* checksumA;
  const char* checksumB;
  double ssim[3][3];  // frame, plane
};

const SequenceShape kTexture{64, 48, 3, false, 0, 0, 1}, kDark{64, 48, 3, true, 0, 0, 4};
const SequenceShape kUneven{70, 54, 3, false, 0, 0, 6};

const FfmpegCase kFfmpegCases[] = {
    {"noise of +-20",
     kTexture,
     {64, 48, 3, false, 0, 20, 2},
     "f719ba818f2feca9",
     "a22a202f682f88bd",
     {{0.954728, 0.832742, 0.825596}, {0.953409, 0.822232, 0.822506}, {0.952882, 0.825892, 0.819458}}},
    {"moved 0, 1, 2 pixels, noise of +-3",
     kTexture,
     {64, 48, 3, false, 1, 3, 3},
     "f719ba818f2feca9",
     "0263f245967c1e79",
     {{0.998597, 0.993683, 0.993935}, {0.489641, 0.993696, 0.994512}, {0.039564, 0.617670, 0.621527}}},
    {"dark, noise of +-6",
     kDark,
     {64, 48, 3, true, 0, 6, 5},
     "44dd6d4329737ec8",
     "6f22d58157509ee3",
     {{0.909409, 0.978719, 0.980098}, {0.908593, 0.979499, 0.979809}, {0.907747, 0.979858, 0.980333}}},
    // 70 x 54: luma 17 x 13 blocks and chroma 8 x 6, with pixels left over.
    {"70x54 moved 0, 2, 4 pixels, noise of +-10",
     kUneven,
     {70, 54, 3, false, 2, 10, 7},
     "4d3438708425adff",
     "4dbc38b8934babaf",
     {{0.987594, 0.948075, 0.950677}, {0.037671, 0.604063, 0.606470}, {-0.817671, 0.184181, 0.197276}}},
    // Window means far apart: C1 taken as (0.01 * 255)^2 beside the squared
    // means instead of ffmpeg's C1 / 64 gives 0.017198 here.
    {"dark against bright",
     kDark,
     kTexture,
     "44dd6d4329737ec8",
     "f719ba818f2feca9",
     {{0.017188, 1.0, 1.0}, {0.017188, 1.0, 1.0}, {0.017188, 1.0, 1.0}}},
};

TEST(SsimAgainstFfmpeg, AgreesWithItsPrintedValuesOnGeneratedSequences) {
  for (const FfmpegCase& c : kFfmpegCases) {
    SCOPED_TRACE(c.what);
    const std::string a = qualityfixtures::Sequence(c.a), b = qualityfixtures::Sequence(c.b);
    ASSERT_EQ(testsupport::checksumBytes(a), c.checksumA) << "the fixture's bytes changed; the values are for the old ones";
    ASSERT_EQ(testsupport::checksumBytes(b), c.checksumB) << "the fixture's bytes changed; the values are for the old ones";
    CIYuv pa(c.a.height, c.a.width, kYuv420), pb(c.b.height, c.b.width, kYuv420);
    for (int f = 0; f < 3; ++f) {
      Load(pa, a, f);
      Load(pb, b, f);
      const FrameSsim s = CompareSsim(pa, pb);
      for (int p = 0; p < 3; ++p) {
        // Within half a unit of ffmpeg's sixth decimal (it computes each window in float).
        EXPECT_NEAR(s.planes[p], c.ssim[f][p], 5e-7) << "frame " << f << " plane " << p;
      }
      EXPECT_EQ(SsimYuv(s), (6.0 * s.planes[0] + s.planes[1] + s.planes[2]) / 8.0);
    }
  }
}

// The SSIM of one window of 64 samples by the documented formula.
double WindowByHand(double s1, double s2, double ss, double s12) {
  const double c1 = 64 * 6.5025, c2 = 64 * 63 * 58.5225;
  return (2 * s1 * s2 + c1) * (2 * (64 * s12 - s1 * s2) + c2) / ((s1 * s1 + s2 * s2 + c1) * (64 * ss - s1 * s1 - s2 * s2 + c2));
}

TEST(SsimArithmetic, WindowsOf8x8Every4PixelsOverWholeBlocksOnly) {
  // 16 x 16 flat 100 against one pixel 110 at (5, 3): the pixel lies in 2 of
  // the 3 x 3 windows, those of block columns 0-1 and 1-2 in block rows 0-1.
  CIYuv a(16, 16, kYuv420), b(16, 16, kYuv420);
  Fill(a, [](int p, int, int) { return p == 0 ? 100 : 128; });
  Fill(b, [](int p, int, int) { return p == 0 ? 100 : 128; });
  EXPECT_EQ(CompareSsim(a, b).planes[0], 1.0);
  b.Row(0, 3)[5] = 110;
  const double spot = WindowByHand(6400, 6410, 64 * 10000 + 63 * 10000 + 12100, 63 * 10000 + 11000);
  EXPECT_NEAR(CompareSsim(a, b).planes[0], (7.0 + 2.0 * spot) / 9.0, 1e-15);
  EXPECT_NEAR(spot, 0.9739940, 1e-7);  // the structure term 235962.72 / 242262.72, C2 scaled by 64 * 63

  // 11 x 9: one window; the pixels right of column 7 and below row 7 are not looked at.
  CIYuv c(9, 11, kYuv420), d(9, 11, kYuv420);
  Fill(c, [](int, int x, int y) { return 40 + 3 * x + 5 * y; });
  Fill(d, [](int, int x, int y) { return 40 + 3 * x + 5 * y; });
  for (int x = 0; x < 11; ++x) d.Row(0, 8)[x] = 0;
  for (int y = 0; y < 9; ++y) d.Row(0, y)[8] = d.Row(0, y)[10] = 255;
  EXPECT_EQ(PlaneSsim(c.Rows(0), d.Rows(0), 11, 9), 1.0);
  d.Row(0, 7)[7] = 0;
  EXPECT_LT(PlaneSsim(c.Rows(0), d.Rows(0), 11, 9), 1.0);

  struct Size {
    int width, height;
    bool windows;
  };
  for (const Size s : {Size{7, 8, false}, Size{8, 7, false}, Size{8, 8, true}, Size{4, 64, false}}) {
    CIYuv e(s.height, s.width, kYuv420);
    Fill(e, [](int, int x, int y) { return x * 7 + y; });
    EXPECT_EQ(std::isnan(PlaneSsim(e.Rows(0), e.Rows(0), s.width, s.height)), !s.windows) << s.width << "x" << s.height;
  }
}

// ---- IV-PSNR ----

// A luma ramp of 8 per pixel: 16, 24, ..., 136 across 16 pixels.
int Ramp(int x) { return 16 + 8 * x; }

struct IvCase {
  const char* what;
  std::function<int(int, int, int)> a, b;  // plane, x, y in the plane's coordinates
  int shift[3];                            // GlobalColourShift(a, b)
  int64_t bInA[3], aInB[3];                // IvOneWay(a, b, shift), IvOneWay(b, a, -shift): sums of squares
};

// 10 log10(255^2 / mean), the mean over the 16 x 8 pixels.
double Db(int64_t sum) { return sum == 0 ? kInf : 10.0 * std::log10(65025.0 * 128.0 / double(sum)); }

TEST(IvPsnrArithmetic, HandCountedCasesOn16x8) {
  const auto flat = [](int luma) { return [luma](int p, int, int) { return p == 0 ? luma : 128; }; };
  const auto ramp = [](int p, int x, int) { return p == 0 ? Ramp(x) : 128; };
  const IvCase cases[] = {
      {"identical", ramp, ramp, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      // b(x) = a(x - 1), b(0) = a(15): b's first column finds at best a(2) = 32
      // for 136 (104^2 per row), a's last finds b(15) = 128 for 136 (8^2).
      {"moved 1 pixel, wrapped round",
       ramp,
       [](int p, int x, int) { return p == 0 ? Ramp((x + 15) % 16) : 128; },
       {0, 0, 0},
       {8 * 104 * 104, 0, 0},
       {8 * 8 * 8, 0, 0}},
      // b(x) = a(x - 1), b(0) = a(0): mean a - b = 120 / 16 = 7.5, corrected by
      // 3 only: every b + 3 is 3 from a(x - 1); a - 3 is 3 from b(x + 1), but
      // a(15) - 3 = 133 is 5 from b(15) = 128.
      {"moved 1 pixel, edge repeated",
       ramp,
       [](int p, int x, int) { return p == 0 ? Ramp(std::max(x - 1, 0)) : 128; },
       {3, 0, 0},
       {128 * 9, 0, 0},
       {8 * (15 * 9 + 25), 0, 0}},
      {"colour offsets of 2, -3 and 1",
       ramp,
       [](int p, int x, int) { return p == 0 ? Ramp(x) + 2 : p == 1 ? 125 : 129; },
       {-2, 3, -1},
       {0, 0, 0},
       {0, 0, 0}},
      {"colour offset of 10, corrected by 3", flat(100), flat(110), {-3, 0, 0}, {128 * 49, 0, 0}, {128 * 49, 0, 0}},
      // Mean a - b = -40 / 128, rounded to 0; every a pixel has a 100 of b in reach.
      {"one pixel 40 brighter",
       flat(100),
       [](int p, int x, int y) { return p == 0 ? (x == 5 && y == 3 ? 140 : 100) : 128; },
       {0, 0, 0},
       {40 * 40, 0, 0},
       {0, 0, 0}},
      // b(x) = a(x - 3), wrapped round: a(x - 2) is the nearest in reach, 8 off,
      // but b(0 ... 2) = 120 ... 136 find at best a(2 ... 4), 88 off; a(0) finds
      // b(0) = 120, a(14) and a(15) find b(15) = 112.
      {"moved 3 pixels, beyond the search range",
       ramp,
       [](int p, int x, int) { return p == 0 ? Ramp((x + 13) % 16) : 128; },
       {0, 0, 0},
       {8 * (13 * 64 + 3 * 88 * 88), 0, 0},
       {8 * (104 * 104 + 13 * 64 + 16 * 16 + 24 * 24), 0, 0}},
  };
  CIYuv a(8, 16, kYuv420), b(8, 16, kYuv420);
  for (const IvCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(a, c.a);
    Fill(b, c.b);
    int shift[3];
    GlobalColourShift(a, b, shift);
    EXPECT_EQ(shift[0], c.shift[0]);
    EXPECT_EQ(shift[1], c.shift[1]);
    EXPECT_EQ(shift[2], c.shift[2]);
    const int negated[3] = {-c.shift[0], -c.shift[1], -c.shift[2]};
    const FrameError bInA = IvOneWay(a, b, c.shift, kIvSearchRange), aInB = IvOneWay(b, a, negated, kIvSearchRange);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(bInA.planes[p].sumSquared, double(c.bInA[p])) << "plane " << p;
      EXPECT_EQ(aInB.planes[p].sumSquared, double(c.aInB[p])) << "plane " << p;
      EXPECT_EQ(bInA.planes[p].samples, 128);
    }
    // Chroma is exact in every case: inf, counted as 99 dB beside a finite luma.
    const auto weighted = [](int64_t luma) { return luma == 0 ? kInf : (4.0 * Db(luma) + 99.0 + 99.0) / 6.0; };
    EXPECT_DOUBLE_EQ(IvPsnr(a, b), std::min(weighted(c.bInA[0]), weighted(c.aInB[0])));
    EXPECT_DOUBLE_EQ(IvPsnr(b, a), IvPsnr(a, b)) << "symmetric";
  }
}

TEST(IvPsnrArithmetic, SearchesAllComponentsTogetherAndKeepsTheFirstOfEqualCandidates) {
  // b: Y 100, U 128, V 128. a: columns 0-1 off in U by 2 (dU^2 = 4), the others
  // off in Y by 1 (4 dY^2 = 4), alternating in sign so that no colour shift
  // applies. Every candidate of every b pixel costs 4: the first of its window
  // in row order, column x - 2 (at least 0), decides. Columns 0-3 take a U
  // candidate, the others a Y one; a search per component would find 0 for both
  // in columns 0-3, one keeping the last candidate a Y one there, weights 1:1:1 a
  // Y one everywhere.
  CIYuv a(8, 16, kYuv420), b(8, 16, kYuv420);
  Fill(b, [](int p, int, int) { return p == 0 ? 100 : 128; });
  Fill(a, [](int p, int x, int y) {
    if (p == 0) return x < 2 ? 100 : (y % 2 == 0 ? 101 : 99);
    if (p == 1 && x == 0) return y % 2 == 0 ? 130 : 126;  // chroma column 0 = pixel columns 0-1
    return 128;
  });
  int shift[3];
  GlobalColourShift(a, b, shift);
  EXPECT_EQ(shift[0] | shift[1] | shift[2], 0);
  const FrameError bInA = IvOneWay(a, b, shift, kIvSearchRange);
  EXPECT_EQ(bInA.planes[0].sumSquared, 8.0 * 12 * 1);
  EXPECT_EQ(bInA.planes[1].sumSquared, 8.0 * 4 * 4);
  EXPECT_EQ(bInA.planes[2].sumSquared, 0.0);
  const FrameError aInB = IvOneWay(b, a, shift, kIvSearchRange);
  EXPECT_EQ(aInB.planes[0].sumSquared, 8.0 * 14 * 1);
  EXPECT_EQ(aInB.planes[1].sumSquared, 8.0 * 2 * 4);
}

// The one-way search written out per pixel, for comparison.
FrameError SearchPerPixel(const CIYuv& ref, const CIYuv& test, const int shift[3], int range) {
  const int w = ref.GetWidth(), h = ref.GetHeight();
  const auto at = [&](const CIYuv& p, int c, int x, int y) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    if (c > 0) {
      x = std::min(x / 2, p.PlaneWidth(1) - 1);
      y = std::min(y / 2, p.PlaneHeight(1) - 1);
    }
    return int(p.Row(c, y)[x]);
  };
  const int weights[3] = {4, 1, 1};
  FrameError e;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int best = INT_MAX, squares[3] = {0, 0, 0};
      for (int dy = -range; dy <= range; ++dy) {
        for (int dx = -range; dx <= range; ++dx) {
          int error = 0, s[3];
          for (int c = 0; c < 3; ++c) {
            const int d = at(test, c, x, y) + shift[c] - at(ref, c, x + dx, y + dy);
            s[c] = d * d;
            error += weights[c] * s[c];
          }
          if (error < best) {
            best = error;
            std::copy(s, s + 3, squares);
          }
        }
      }
      for (int c = 0; c < 3; ++c) e.planes[c].sumSquared += squares[c];
    }
  }
  for (PlaneError& p : e.planes) p.samples = int64_t(w) * h;
  return e;
}

TEST(IvPsnrArithmetic, AgreesWithAPerPixelSearchOnOddSizesAndManyTies) {
  // Few distinct values, so that equal candidates abound and the order of the
  // search shows; odd sizes, so that the last pixel column and row share the
  // last chroma samples.
  struct Run {
    int width, height, range;
    uint32_t seed;
    int shift[3];
  };
  for (const Run r : {Run{13, 11, 2, 1, {0, 0, 0}}, Run{13, 11, 2, 2, {1, -1, 3}}, Run{17, 6, 1, 3, {-2, 0, 1}},
                      Run{9, 15, 3, 4, {0, 2, 0}}, Run{16, 8, 0, 5, {0, 0, 0}}}) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + " range " + std::to_string(r.range));
    qualityfixtures::Noise noise(r.seed);
    CIYuv a(r.height, r.width, kYuv420), b(r.height, r.width, kYuv420);
    Fill(a, [&](int p, int, int) { return (p == 0 ? 100 : 126) + noise.Next(4); });
    Fill(b, [&](int p, int, int) { return (p == 0 ? 100 : 126) + noise.Next(4); });
    const FrameError fast = IvOneWay(a, b, r.shift, r.range), slow = SearchPerPixel(a, b, r.shift, r.range);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(fast.planes[p].sumSquared, slow.planes[p].sumSquared) << "plane " << p;
  }
}

TEST(IvPsnrArithmetic, ColourShiftIsTheRoundedMeanDifferenceClippedTo3) {
  struct Sums {
    int y, u, v;        // sum of a - b over 8 luma and 2 chroma samples (a 4 x 2 picture)
    int expected[3];
  };
  const Sums cases[] = {
      {4, 1, -1, {0, 0, 0}},     // 0.5, 0.5 and -0.5: halves to even
      {12, 3, -3, {2, 2, -2}},   // 1.5, 1.5, -1.5
      {20, 5, -5, {2, 2, -2}},   // 2.5, 2.5, -2.5
      {5, 2, -2, {1, 1, -1}},    // 0.625, 1, -1
      {3, -1, 7, {0, 0, 3}},     // 0.375, -0.5, 3.5 clipped
      {28, -90, 90, {3, -3, 3}},  // 3.5 and beyond, clipped
  };
  CIYuv a(2, 4, kYuv420), b(2, 4, kYuv420);
  for (const Sums& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + " " + std::to_string(c.u) + " " + std::to_string(c.v));
    Fill(a, [](int p, int, int) { return p == 0 ? 100 : 128; });
    Fill(b, [](int p, int, int) { return p == 0 ? 100 : 128; });
    b.Row(0, 0)[0] = uint8_t(100 - c.y);
    b.Row(1, 0)[0] = uint8_t(128 - c.u);
    b.Row(2, 0)[1] = uint8_t(128 - c.v);
    int shift[3];
    GlobalColourShift(a, b, shift);
    EXPECT_EQ(shift[0], c.expected[0]);
    EXPECT_EQ(shift[1], c.expected[1]);
    EXPECT_EQ(shift[2], c.expected[2]);
  }
}

TEST(IvPsnrArithmetic, PicturesWithoutChromaCompareLumaOnly) {
  CIYuv a(1, 6, kYuv420), b(1, 6, kYuv420);  // 6 x 1: no chroma row
  ASSERT_EQ(a.PlaneHeight(1), 0);
  Fill(a, [](int, int x, int) { return 10 * x; });
  Fill(b, [](int, int x, int) { return x == 5 ? 0 : 10 * x; });
  // b(5) = 0 finds a(3) = 30 at best, the other pixels themselves.
  const FrameError e = IvOneWay(a, b, std::array<int, 3>{0, 0, 0}.data(), kIvSearchRange);
  EXPECT_EQ(e.planes[0].sumSquared, 900.0);
  EXPECT_EQ(e.planes[1].samples, 0);
  EXPECT_EQ(IvWeightedPsnr(e), PsnrOf(e.planes[0]));
  EXPECT_EQ(IvPsnr(a, a), kInf);
}

}  // namespace
