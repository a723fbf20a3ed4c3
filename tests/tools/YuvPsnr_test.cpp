/*
 * Checks PSNR arithmetic at two levels: first the library functions on small pictures held in
 * memory, then the yuvpsnr program run on raw files written for each test. Both levels plant one
 * known error of 10 in the luma at row 3, column 5, so the expected decibels can be worked out by
 * hand and the same figure, 46.1926 on an 8 x 8 frame, comes back in several tests. The program
 * tests compare printed text and exit codes, so column widths, rounding and wording are part of
 * what is fixed here.
 */
#include "tools/YuvPsnr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TestSupport.h"
#include "common/CIYuv.h"

using namespace view_synthesis;
using namespace view_synthesis::tools;
using testsupport::TempDir;

namespace {

// Stands for the PSNR of planes that agree in each compared sample.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Stands for the PSNR of a plane with no compared samples, which is different from a perfect
// match.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Loops over each plane's own size because 4:2:0 chroma planes have half the luma's width and
// height.
void fill(CIYuv& p, uint8_t y, uint8_t u, uint8_t v) {
  const uint8_t values[3] = {y, u, v};
  for (int plane = 0; plane < 3; ++plane) {
    for (int r = 0; r < p.PlaneHeight(plane); ++r) {
      for (int c = 0; c < p.PlaneWidth(plane); ++c) p.Row(plane, r)[c] = values[plane];
    }
  }
}

// Raw bytes of an 8 x 8 4:2:0 frame, Y = luma everywhere but `spot` at (row 3, column 5).
std::string frame8x8(uint8_t luma, uint8_t spot, uint8_t chroma = 128) {
  // 64 luma bytes, then 32 for U and V at 4 x 4 each, make the 96 bytes per frame that the size
  // checks below count on.
  std::string bytes(64, char(luma));
  bytes[3 * 8 + 5] = char(spot);
  bytes += std::string(32, char(chroma));
  return bytes;
}

TEST(PsnrArithmetic, CountsSquaredErrorsAndLeavesMaskedSamplesOut) {
  CIYuv a(8, 8, kYuv420), b(8, 8, kYuv420), mask(8, 8, kYuv420);
  fill(a, 100, 128, 128);
  fill(b, 100, 128, 130);
  // One sample off by 10 gives a squared error sum of 100, while V, off by 2 in all its 16
  // samples, gives 64.
  b.Row(0, 3)[5] = 110;
  const FrameError plain = CompareFrames(a, b, nullptr);
  EXPECT_EQ(plain.planes[0].sumSquared, 100.0);
  EXPECT_EQ(plain.planes[0].samples, 64);
  EXPECT_EQ(plain.planes[1].sumSquared, 0.0);
  EXPECT_EQ(plain.planes[2].sumSquared, 16 * 4.0);
  EXPECT_NEAR(PsnrOf(plain.planes[0]), 10.0 * std::log10(65025.0 * 64 / 100), 1e-12);
  EXPECT_EQ(PsnrOf(plain.planes[1]), kInf);

  fill(mask, 0, 128, 128);  // the mask's chroma is not looked at
  // A mask value of 1 is enough to leave a sample out; it need not be 255.
  mask.Row(0, 3)[5] = 1;
  const FrameError masked = CompareFrames(a, b, &mask);
  EXPECT_EQ(masked.planes[0].samples, 63);
  EXPECT_EQ(PsnrOf(masked.planes[0]), kInf);
  EXPECT_EQ(masked.planes[1].samples, 15);  // chroma (1, 2) covers luma (3, 5)
  EXPECT_EQ(masked.planes[2].sumSquared, 15 * 4.0);

  // With the whole picture masked no samples remain, so the result must be NaN and not the
  // infinity of a zero error.
  fill(mask, 255, 128, 128);
  const FrameError all = CompareFrames(a, b, &mask);
  EXPECT_TRUE(std::isnan(PsnrOf(all.planes[0])));
  EXPECT_TRUE(std::isnan(YuvPsnr(all)));
}

TEST(PsnrArithmetic, MeansCountInfinityAs99OnlyBesideFiniteValues) {
  // Infinity enters as 99 beside a finite value: (99 + 30) / 2 = 64.5. With nothing finite to
  // average, the next case stays infinite.
  EXPECT_EQ(MeanPsnr({kInf, 30.0}, {}), 64.5);
  EXPECT_EQ(MeanPsnr({kInf, kInf}, {}), kInf);
  // NaN is dropped from the divisor as well as from the sum, so 30 stays 30 and is not halved.
  EXPECT_EQ(MeanPsnr({kNaN, 30.0}, {}), 30.0);
  EXPECT_TRUE(std::isnan(MeanPsnr({kNaN}, {})));
  EXPECT_TRUE(std::isnan(MeanPsnr({}, {})));
  // The second list holds weights; 6, 1, 1 are those of the combined YUV figure, and an empty list
  // weighs the values equally.
  EXPECT_EQ(MeanPsnr({30.0, kInf, 40.0}, {6.0, 1.0, 1.0}), (180.0 + 99.0 + 40.0) / 8.0);
  EXPECT_EQ(FormatPsnr(kInf), "inf");
  EXPECT_EQ(FormatPsnr(kNaN), "n/a");
  EXPECT_EQ(FormatPsnr(46.19268), "46.1927");
}

class PsnrTool : public ::testing::Test {
 protected:
  testsupport::RunResult psnr(const std::string& arguments) {
    return testsupport::run(testsupport::binDir() + "/yuvpsnr " + arguments, dir.path());
  }
  // GoogleTest builds a new fixture object for each test, so files from one test are not seen by
  // the next.
  TempDir dir;
};

// Each value is right-aligned: the first ends at character 19 and the others follow 11 characters
// apart. The expected rows below rely on this spacing.
const char* const kHeader = "frame             Y          U          V        YUV\n";

TEST_F(PsnrTool, ReportsIdenticalSequencesAsInfinite) {
  testsupport::writeFile(dir.file("a.yuv"), frame8x8(100, 100) + frame8x8(50, 60));
  const auto r = psnr("--size 8x8 a.yuv a.yuv");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "0               inf        inf        inf        inf\n"
                       "1               inf        inf        inf        inf\n"
                       "mean            inf        inf        inf        inf\n");
}

TEST_F(PsnrTool, ReportsOneKnownErrorPerFrameAndInTheMean) {
  testsupport::writeFile(dir.file("a.yuv"), frame8x8(100, 100) + frame8x8(50, 50));
  testsupport::writeFile(dir.file("b.yuv"), frame8x8(100, 110) + frame8x8(50, 50));
  const auto r = psnr("--size 8x8 a.yuv b.yuv");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // 10 log10(255^2 * 64 / 100) = 46.1926; YUV (6 * 46.1926 + 99 + 99) / 8.
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "0           46.1926        inf        inf    59.3945\n"
                       "1               inf        inf        inf        inf\n"
                       "mean        72.5963        inf        inf    79.1972\n");
  // With one frame compared the infinite second frame no longer counts, so the mean equals frame
  // 0.
  const auto first = psnr("--size 8x8 --frames 1 a.yuv b.yuv");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("mean        46.1926        inf        inf    59.3945\n"), std::string::npos)
      << first.out;
}

TEST_F(PsnrTool, LeavesMaskedPixelsOut) {
  testsupport::writeFile(dir.file("a.yuv"), frame8x8(100, 100) + frame8x8(100, 100));
  testsupport::writeFile(dir.file("b.yuv"), frame8x8(100, 110) + frame8x8(100, 110));
  // The spot of 255 covers exactly the pixel where a and b differ. This single mask frame must
  // serve both picture frames, so frame 1 is the one checked.
  testsupport::writeFile(dir.file("one.yuv"), frame8x8(0, 255));
  // Here the second mask frame is all zero in luma, so the error must show again in frame 1,
  // proving that mask frames are matched by index.
  testsupport::writeFile(dir.file("two.yuv"), frame8x8(0, 255) + frame8x8(0, 0));
  const auto one = psnr("--size 8x8 --mask one.yuv a.yuv b.yuv");
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_NE(one.out.find("1               inf        inf        inf        inf\n"), std::string::npos)
      << one.out;
  const auto perFrame = psnr("--size 8x8 --mask two.yuv a.yuv b.yuv");
  EXPECT_EQ(perFrame.exitCode, 0) << perFrame.err;
  EXPECT_NE(perFrame.out.find("0               inf"), std::string::npos) << perFrame.out;
  EXPECT_NE(perFrame.out.find("1           46.1926"), std::string::npos) << perFrame.out;
  testsupport::writeFile(dir.file("full.yuv"), std::string(96, char(255)));
  const auto full = psnr("--size 8x8 --mask full.yuv a.yuv b.yuv");
  EXPECT_EQ(full.exitCode, 0) << full.err;
  EXPECT_NE(full.out.find("mean            n/a        n/a        n/a        n/a\n"), std::string::npos)
      << full.out;
}

// Raw bytes of a 16 x 16 4:2:0 frame, Y = 100 but `spot` at (row 3, column 5), U = V = 128.
std::string frame16x16(uint8_t spot) {
  std::string bytes(256, char(100));
  bytes[3 * 16 + 5] = char(spot);
  return bytes + std::string(128, char(128));
}

// Frames of 16 x 16 are used so that the 8 x 8 chroma planes can still hold an SSIM window. The
// combined SSIM uses the 6:1:1 weights: (6 * 0.994221 + 1 + 1) / 8 = 0.995666.
TEST_F(PsnrTool, TableGivesPsnrSsimAndIvPsnrPerFrameAndTheirMeans) {
  testsupport::writeFile(dir.file("a.yuv"), frame16x16(100) + frame16x16(100));
  testsupport::writeFile(dir.file("b.yuv"), frame16x16(100) + frame16x16(110));
  const auto r = psnr("--size 16x16 --table a.yuv b.yuv");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Frame 1: PSNR Y 10 log10(255^2 * 256 / 100); SSIM Y (7 + 2 * 0.973994) / 9, the
  // spot in 2 of the 9 windows; IV-PSNR (4 * 52.2132 + 99 + 99) / 6, the spot
  // unmatched in a, every pixel of a matched in b. inf is 99 in the means beside
  // finite values, as in the PSNR means.
  EXPECT_EQ(r.out,
            "frame\tpsnr_y\tpsnr_u\tpsnr_v\tpsnr_yuv\tssim_y\tssim_yuv\tivpsnr\n"
            "0\tinf\tinf\tinf\tinf\t1.000000\t1.000000\tinf\n"
            "1\t52.2132\tinf\tinf\t63.9099\t0.994221\t0.995666\t67.8088\n"
            "mean\t75.6066\tinf\tinf\t81.4550\t0.997110\t0.997833\t83.4044\n");
  // The plain output stays as it was, the same PSNR values.
  const auto plain = psnr("--size 16x16 a.yuv b.yuv");
  EXPECT_EQ(plain.out, std::string(kHeader) +
                           "0               inf        inf        inf        inf\n"
                           "1           52.2132        inf        inf    63.9099\n"
                           "mean        75.6066        inf        inf    81.4550\n");
  // 8 x 8: the 4 x 4 chroma planes hold no SSIM window.
  testsupport::writeFile(dir.file("c.yuv"), frame8x8(100, 100));
  const auto small = psnr("--size 8x8 --table c.yuv c.yuv");
  // The missing chroma SSIM makes only the combined column n/a; the luma column keeps its value.
  // The leading newline ties the match to the start of a row.
  EXPECT_NE(small.out.find("\n0\tinf\tinf\tinf\tinf\t1.000000\tn/a\tinf\n"), std::string::npos) << small.out;
  EXPECT_NE(small.out.find("\nmean\tinf\tinf\tinf\tinf\t1.000000\tn/a\tinf\n"), std::string::npos) << small.out;
}

// The message is searched for inside the error output, so a case may give just the telling part of
// it.
struct BadRun {
  const char* arguments;
  const char* message;
};

TEST_F(PsnrTool, RejectsMismatchedSizesAndBadArgumentsWithExitCode1) {
  testsupport::writeFile(dir.file("a.yuv"), frame8x8(100, 100) + frame8x8(50, 50));
  testsupport::writeFile(dir.file("one.yuv"), frame8x8(100, 100));
  // 96 + 95 = 191 bytes, one short of two frames.
  testsupport::writeFile(dir.file("short.yuv"), frame8x8(100, 100) + std::string(95, 'x'));
  testsupport::writeFile(dir.file("empty.yuv"), "");
  // Some cases depend on sizes: a 10 x 8 frame takes 80 + 2 * 20 = 120 bytes, which does not
  // divide 192. At 4 x 4 a frame takes 24 bytes, so a.yuv is a valid mask of 8 frames and the
  // empty sequences cause the error. Zero bytes are a multiple of any frame size, so empty files
  // need their own rejection.
  const BadRun cases[] = {
      {"--size 8x8 a.yuv short.yuv",
       "short.yuv holds 191 bytes, not a whole number of 8x8 4:2:0 frames of 96 bytes"},
      {"--size 8x8 a.yuv one.yuv", "a.yuv has 2 frames and one.yuv has 1; give --frames N"},
      {"--size 8x8 --frames 2 a.yuv one.yuv", "--frames 2: a.yuv has 2 frames and one.yuv has 1"},
      {"--size 10x8 a.yuv a.yuv", "a.yuv holds 192 bytes, not a whole number of 10x8 4:2:0 frames of 120"},
      {"--size 8x8 a.yuv empty.yuv", "empty.yuv holds 0 bytes"},
      {"--size 8x8 a.yuv missing.yuv", "cannot open missing.yuv"},
      {"--size 8x8 --mask short.yuv a.yuv a.yuv", "short.yuv holds 191 bytes"},
      {"--size 8x8 --frames 2 --mask a.yuv one.yuv one.yuv", "--frames 2: one.yuv has 1 frames"},
      {"--size 4x4 --mask a.yuv empty.yuv empty.yuv", "empty.yuv holds 0 bytes"},
      {"a.yuv a.yuv", "give the picture size with --size WxH"},
      {"--size 8x8 a.yuv", "give exactly two sequence files"},
      {"--size 0x8 a.yuv a.yuv", "--size needs WxH"},
      {"--size 8x8 --frames 0 a.yuv a.yuv", "--frames needs a number >= 1"},
      {"--size 8x8 --keep a.yuv a.yuv", "unknown option --keep"},
      {"--size 8x8 --table --mask one.yuv a.yuv a.yuv",
       "--table does not take --mask: its SSIM and IV-PSNR compare whole pictures"},
  };
  for (const BadRun& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto r = psnr(c.arguments);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Not even the table header may be printed before a run is rejected.
    EXPECT_EQ(r.out, "");
  }
  // Two mask frames for three picture frames fit neither accepted form: one frame for all, or at
  // least one for each.
  testsupport::writeFile(dir.file("three.yuv"), frame8x8(1, 1) + frame8x8(2, 2) + frame8x8(3, 3));
  const auto mask = psnr("--size 8x8 --mask a.yuv three.yuv three.yuv");
  EXPECT_EQ(mask.exitCode, 1);
  EXPECT_NE(mask.err.find("the mask a.yuv has 2 frames; give one frame or at least 3"), std::string::npos)
      << mask.err;
  // Help succeeds without a size or input files and goes to standard output, unlike the errors
  // above.
  const auto help = psnr("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: yuvpsnr --size WxH"), std::string::npos);
}

}  // namespace
