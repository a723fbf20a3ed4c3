// mkscene -> depthpack -> residualpack on a small rendered scene, every mode,
// with the configurations mkscene writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "TestSupport.h"

using testsupport::binDir;
using testsupport::checksum;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// These must agree with the size and frame count spelled out in the mkscene command in
// SetUpTestSuite, because the expected file sizes are computed from them.
constexpr int kW = 64;
constexpr int kH = 48;
constexpr int kFrames = 2;

struct ChainCase {
  const char* mode;
  const char* depthMode;
  int frameWidth, frameHeight;
};

const ChainCase kChain[] = {
    {"QUARTER", "QUARTER", kW / 2, kH / 2},
    {"QUARTER_L", "QUARTER", kW, kH},
    {"QUARTER_STACK", "QUARTER_STACK", kW / 2, kH},
    {"HALF_QUARTER_STACK", "HALF_QUARTER_STACK", kW / 2, kH},
    {"QUARTER_ODD", "QUARTER_ODD", kW / 2, kH},
    {"QUARTER_ODD_L", "QUARTER_ODD", kW, kH},
    {"FULL_ODD_L", "FULL_ODD", kW, kH},
};

class Chain : public ::testing::Test {
 protected:
  // Runs mkscene and depthpack once for the whole suite. Five depthpack runs are enough for the
  // seven residualpack modes, because an _L mode is listed with the same depth layout as its plain
  // twin.
  static void SetUpTestSuite() {
    scene = new TempDir;
    const RunResult made = testsupport::run(binDir() + "/mkscene --out . --size 64x48 --frames 2", scene->path());
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    for (const char* mode : {"QUARTER", "QUARTER_STACK", "HALF_QUARTER_STACK", "QUARTER_ODD", "FULL_ODD"}) {
      const RunResult packed =
          testsupport::run(binDir() + "/depthpack depthpack_" + std::string(mode) + ".cfg", scene->path());
      ASSERT_EQ(packed.exitCode, 0) << packed.out;
    }
  }
  static void TearDownTestSuite() {
    delete scene;
    scene = nullptr;
  }
  // The directory is shared by the tests, and each residualpack run for a mode overwrites the same
  // residuals file. A test therefore runs the program itself before it reads that file.
  static TempDir* scene;
};
TempDir* Chain::scene = nullptr;

TEST_F(Chain, EveryModeReadsDepthpackOutputAndWritesItsFramesAndChecksum) {
  for (const ChainCase& c : kChain) {
    SCOPED_TRACE(c.mode);
    const std::string mode = c.mode;
    const RunResult r = testsupport::run(binDir() + "/residualpack residualpack_" + mode + ".cfg", scene->path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // A run that reaches the end of its input early still exits with 0, so the message has to be
    // ruled out separately.
    EXPECT_EQ(r.out.find("QRJ: Data files: EOF."), std::string::npos);
    const std::string out = scene->file("residuals_" + mode + ".yuv");
    // 4:2:0 adds half as many chroma bytes as there are luma bytes. A 32 x 24 QUARTER frame has
    // 768 + 384 = 1152 bytes, so its file of two frames has 2304.
    const size_t frameBytes = static_cast<size_t>(c.frameWidth) * c.frameHeight * 3 / 2;
    EXPECT_EQ(readFile(out).size(), kFrames * frameBytes);
    testsupport::ExpectGoldenFile("residualpack_chain", "residuals_" + mode + ".yuv", out);
  }
}

// The _L modes put the reduced data of their plain twin in the upper left.
TEST_F(Chain, TheLModesCarryTheirTwinsDataInTheLeftHalf) {
  const struct {
    const char* plain;
    const char* wide;
    int rows;
  } twins[] = {{"QUARTER", "QUARTER_L", kH / 2}, {"QUARTER_ODD", "QUARTER_ODD_L", kH}};
  for (const auto& t : twins) {
    SCOPED_TRACE(t.wide);
    for (const char* mode : {t.plain, t.wide}) {
      // The argument after the configuration file overrides that key for this run, so each output
      // holds a single frame.
      ASSERT_EQ(testsupport::run(binDir() + "/residualpack residualpack_" + std::string(mode) + ".cfg TotalNumberOfFrames=1",
                                 scene->path())
                    .exitCode,
                0);
    }
    const std::string plain = readFile(scene->file("residuals_" + std::string(t.plain) + ".yuv"));
    const std::string wide = readFile(scene->file("residuals_" + std::string(t.wide) + ".yuv"));
    ASSERT_EQ(wide.size(), static_cast<size_t>(kW * kH * 3 / 2));
    for (int row = 0; row < t.rows; ++row) {
      // Row 5 starts at byte 5 * 64 = 320 of the wide frame and at 5 * 32 = 160 of the plain one.
      // Only luma is compared.
      ASSERT_EQ(wide.substr(static_cast<size_t>(row) * kW, kW / 2), plain.substr(static_cast<size_t>(row) * (kW / 2), kW / 2))
          << "row " << row;
    }
  }
}

// MaskDilation 8 is the default extraction; a smaller reach cuts out less of
// the side views, so more of the data area carries the plain fill colour.
TEST_F(Chain, ASmallerMaskDilationLeavesMoreOfTheFillColourAndEightIsTheDefault) {
  for (const char* mode : {"QUARTER_ODD", "QUARTER_STACK"}) {
    SCOPED_TRACE(mode);
    const std::string cfg = binDir() + "/residualpack residualpack_" + std::string(mode) + ".cfg";
    const std::string out = scene->file("residuals_" + std::string(mode) + ".yuv");
    ASSERT_EQ(testsupport::run(cfg, scene->path()).exitCode, 0);
    // The runs below write to the same path, so this result has to be in memory before the first
    // of them starts.
    const std::string standard = readFile(out);
    const size_t luma = static_cast<size_t>(kW / 2) * kH;
    // The fill colour: the most frequent luma sample of the standard frame.
    std::array<size_t, 256> histogram{};
    // The cast keeps samples above 127 from becoming negative indices where char is signed.
    for (size_t i = 0; i < luma; ++i) ++histogram[static_cast<unsigned char>(standard[i])];
    const int fill = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    std::array<size_t, 3> plain{};
    const int reaches[3] = {8, 3, 0};
    for (int k = 0; k < 3; ++k) {
      const RunResult r = testsupport::run(cfg + " MaskDilation=" + std::to_string(reaches[k]), scene->path());
      ASSERT_EQ(r.exitCode, 0) << r.out;
      EXPECT_NE(r.out.find("MaskDilation : " + std::to_string(reaches[k]) + "\n"), std::string::npos);
      const std::string bytes = readFile(out);
      ASSERT_EQ(bytes.size(), standard.size());
      if (reaches[k] == 8) {
        EXPECT_EQ(bytes, standard);
      }
      for (size_t i = 0; i < luma; ++i) plain[size_t(k)] += static_cast<unsigned char>(bytes[i]) == fill;
    }
    // Going from reach 8 to 3 must add fill samples, while going from 3 to 0 may leave the count
    // as it is.
    EXPECT_LT(plain[0], plain[1]);
    EXPECT_LE(plain[1], plain[2]);
  }
}

}  // namespace
