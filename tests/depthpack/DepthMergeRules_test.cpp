#include "depthpack/DepthMergeRules.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace view_synthesis::depthpack {
namespace {

using Row = std::vector<uint8_t>;

uint8_t median3(uint8_t a, uint8_t b, uint8_t c) {
  uint8_t out = 0;
  medianOfThreeRow(&a, &b, &c, &out, 1);
  return out;
}

Row sharpened(const Row& in, int threshold = kMergeSharpenThreshold) {
  Row out(in.size(), 0xEE);
  sharpenDepthEdgesRow(in.data(), out.data(), int(in.size()), threshold);
  return out;
}

TEST(MedianOfThree, TakesTheMiddleValueWhateverTheOrder) {
  struct Case { uint8_t a, b, c, median; };
  const Case cases[] = {
      {10, 200, 90, 90}, {50, 50, 200, 50}, {200, 50, 50, 50}, {0, 255, 128, 128},
      {255, 255, 0, 255}, {7, 7, 7, 7}, {3, 2, 1, 2}, {1, 3, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(median3(c.a, c.b, c.c), c.median) << int(c.a) << " " << int(c.b) << " " << int(c.c);
    EXPECT_EQ(median3(c.c, c.a, c.b), c.median);
    EXPECT_EQ(median3(c.b, c.c, c.a), c.median);
  }
}

TEST(MedianOfThree, ComparesLevelsAsUnsignedValues) {
  // 200 is a level above 100, not a negative number below it.
  EXPECT_EQ(median3(100, 200, 250), 200);
  EXPECT_EQ(median3(127, 128, 129), 128);
}

TEST(MeanOfTwo, RoundsLikeAddWeightedOnEveryPairOfLevels) {
  cv::Mat a(256, 256, CV_8UC1), b(256, 256, CV_8UC1);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      a.at<uint8_t>(y, x) = uint8_t(y);
      b.at<uint8_t>(y, x) = uint8_t(x);
    }
  cv::Mat expected;
  cv::addWeighted(a, 0.5, b, 0.5, 0.0, expected);
  cv::Mat got(256, 256, CV_8UC1);
  for (int y = 0; y < 256; ++y) meanOfTwoRow(a.ptr<uint8_t>(y), b.ptr<uint8_t>(y), got.ptr<uint8_t>(y), 256);
  EXPECT_EQ(cv::countNonZero(got != expected), 0);
}

TEST(MeanOfTwo, SendsHalvesToTheEvenNeighbour) {
  const Row a{1, 2, 0, 254, 10, 255};
  const Row b{2, 3, 255, 255, 10, 0};
  Row out(a.size());
  meanOfTwoRow(a.data(), b.data(), out.data(), int(a.size()));
  EXPECT_EQ(out, (Row{2, 2, 128, 254, 10, 128}));
}

TEST(SharpenDepthEdges, TurnsATwoSampleRampIntoAStepTowardsTheLeftLevel) {
  EXPECT_EQ(sharpened({20, 20, 20, 24, 28, 60, 60, 60}), (Row{20, 20, 20, 20, 20, 60, 60, 60}));
  EXPECT_EQ(sharpened({50, 50, 50, 80, 120, 150, 150, 150}), (Row{50, 50, 50, 50, 150, 150, 150, 150}));
}

TEST(SharpenDepthEdges, GivesTiesToTheLeftLevel) {
  // |40 - 60| == |20 - 40| at column 3 and |50 - 60| < |20 - 50| at column 4.
  EXPECT_EQ(sharpened({20, 20, 20, 40, 50, 60, 60, 60}), (Row{20, 20, 20, 20, 60, 60, 60, 60}));
}

TEST(SharpenDepthEdges, LeavesRowsAloneWhenAThresholdTestFails) {
  const Row cases[] = {
      {20, 20, 25, 30, 40, 60, 60, 60},  // |s0 - s2| == T: left side not flat
      {20, 20, 20, 30, 40, 60, 60, 65},  // |s5 - s7| == T: right side not flat
      {20, 20, 20, 22, 24, 25, 25, 25},  // |s1 - s6| == T: no edge
      {20, 20, 20, 24, 28, 60, 60},      // shorter than eight samples
  };
  for (const Row& row : cases) EXPECT_EQ(sharpened(row), row);
  EXPECT_TRUE(sharpened({}).empty());
}

TEST(SharpenDepthEdges, TakesDifferencesOnUnsignedLevelsAcross127And128) {
  // Read as signed bytes, 130 would count as -126 and column 4 (125) would
  // fall to the left level; as levels 125 is nearest 130.
  EXPECT_EQ(sharpened({100, 100, 100, 110, 125, 130, 131, 132}),
            (Row{100, 100, 100, 100, 130, 130, 131, 132}));
  EXPECT_EQ(sharpened({250, 250, 250, 200, 140, 120, 120, 120}),
            (Row{250, 250, 250, 250, 120, 120, 120, 120}));
}

TEST(SharpenDepthEdges, ReadsOnlyTheInputSoOverlappingWindowsDoNotFeedEachOther) {
  // Window 0 sets columns 3 and 4 to 0. Window 1 reads s2 = 3 from the input
  // (not the 0 just written) and overwrites column 4 with it.
  EXPECT_EQ(sharpened({0, 0, 0, 3, 8, 20, 20, 20, 20, 20}), (Row{0, 0, 0, 0, 3, 20, 20, 20, 20, 20}));
}

// The rule as the header states it, one window after the other.
Row plainSharpened(const Row& in, int threshold) {
  Row out = in;
  for (size_t x = 0; x + 7 < in.size(); ++x) {
    int s[8];
    for (int i = 0; i < 8; ++i) s[i] = in[x + size_t(i)];
    if (std::abs(s[0] - s[2]) < threshold && std::abs(s[5] - s[7]) < threshold && std::abs(s[1] - s[6]) > threshold) {
      out[x + 3] = uint8_t(std::abs(s[3] - s[5]) < std::abs(s[2] - s[3]) ? s[5] : s[2]);
      out[x + 4] = uint8_t(std::abs(s[4] - s[5]) < std::abs(s[2] - s[4]) ? s[5] : s[2]);
    }
  }
  return out;
}

TEST(SharpenDepthEdges, MatchesThePlainRuleOnRandomRowsOfEveryLengthAroundTheBlocks) {
  // Rows of steps and ramps (edges in some blocks, none in others) and of
  // noise, of flat samples with rare bursts, at lengths around the 16-window
  // blocks; thresholds at both ends.
  std::mt19937 rng(5);
  for (int width : {0, 1, 7, 8, 9, 22, 23, 24, 31, 32, 33, 34, 35, 38, 39, 64, 65, 66, 67, 200, 2000})
    for (int threshold : {-1, 0, 1, 5, 40, 254, 255})
      for (int kind = 0; kind < 4; ++kind) {
        Row in(static_cast<size_t>(width), 0);
        int level = int(rng() % 256);
        int burst = 0;
        for (int x = 0; x < width; ++x) {
          if (kind == 3) {
            // A flat row with a rare burst of a few free samples: blocks with
            // one window that changes and blocks with none.
            if (burst == 0 && rng() % 40 == 0) burst = 2 + int(rng() % 5);
            in[size_t(x)] = uint8_t(burst > 0 ? int(rng() % 256) : level);
            if (burst > 0) --burst;
            continue;
          }
          if (kind == 2 || rng() % 12 == 0) level = int(rng() % 256);
          in[size_t(x)] = uint8_t(kind == 0 ? level : std::min(255, level + int(rng() % 4)));
        }
        ASSERT_EQ(sharpened(in, threshold), plainSharpened(in, threshold))
            << "width " << width << " threshold " << threshold << " kind " << kind;
      }
}

TEST(SharpenDepthEdges, FindsALoneChangingWindowAtEveryPlaceOfARow) {
  // Only s1 against s6 tells this window from a flat one (s2 and s6 are
  // close); it changes column 3 and stands alone in a flat row.
  const Row window{10, 30, 10, 40, 40, 12, 12, 12};
  for (int width : {40, 67})
    for (int at = 0; at + 8 <= width; ++at) {
      Row in(static_cast<size_t>(width), 12);
      std::copy(window.begin(), window.end(), in.begin() + at);
      ASSERT_EQ(sharpened(in), plainSharpened(in, kMergeSharpenThreshold)) << "width " << width << " at " << at;
    }
}

TEST(MedianOf5x5AtEvenColumns, MatchesOpenCvsMedianAtThePackedSamplesAndLeavesTheRestAlone) {
  // Widths around the 16-column blocks of the vector path (32 samples) and
  // below them, odd widths, pictures shorter than the window; smooth pictures
  // with ties and random ones; every row step the packing uses.
  std::mt19937 rng(15);
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 34, 35, 64, 65, 66, 67, 100};
  const int heights[] = {1, 2, 3, 5, 7, 12};
  for (int width : widths)
    for (int height : heights)
      for (int rowStep : {1, 2, 4})
        for (bool smooth : {false, true}) {
          SCOPED_TRACE(::testing::Message() << width << " x " << height << " step " << rowStep << " smooth " << smooth);
          cv::Mat in(height, width, CV_8UC1);
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
              in.at<uint8_t>(y, x) = smooth ? uint8_t((x / 3 + y / 2) * 7 + int(rng() % 3)) : uint8_t(rng());
          cv::Mat expected;
          cv::medianBlur(in, expected, 5);
          cv::Mat out(height, width, CV_8UC1, cv::Scalar(0xEE));
          std::vector<const uint8_t*> rows;
          std::vector<uint8_t*> outRows;
          for (int y = 0; y < height; ++y) {
            rows.push_back(in.ptr<uint8_t>(y));
            outRows.push_back(out.ptr<uint8_t>(y));
          }
          medianOf5x5AtEvenColumns(rows.data(), width, height, rowStep, outRows.data());
          int wrong = 0, touched = 0;
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
              const bool sampled = y % rowStep == 0 && x % 2 == 0;
              if (sampled && out.at<uint8_t>(y, x) != expected.at<uint8_t>(y, x)) ++wrong;
              if (!sampled && out.at<uint8_t>(y, x) != 0xEE) ++touched;
            }
          EXPECT_EQ(wrong, 0);
          EXPECT_EQ(touched, 0);
        }
}

}  // namespace
}  // namespace view_synthesis::depthpack
