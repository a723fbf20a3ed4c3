#include "common/Median3x3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "VectorPaths.h"

using view_synthesis::Median3x3;

namespace {

// The 3 x 3 median against OpenCV's on random planes: widths around the 16-
// and 32-sample blocks and their tails, one to a few rows, samples uniform,
// two-valued (like hole masks) or in flat stretches (like depth), both paths.
TEST(Median3x3, EqualsTheOpenCvMedianOnRandomPlanes) {
  std::mt19937 random(33);
  testsupport::ForEachVectorPath([&] {
    for (const int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 35, 63, 64, 65, 66, 67, 130}) {
      for (const int height : {1, 2, 3, 4, 7}) {
        for (int content = 0; content < 3; ++content) {
          cv::Mat in(height, width, CV_8UC1), want;
          int level = 0;
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
              if (content == 0) level = int(random() % 256);
              if (content == 1) level = random() % 3 == 0 ? 255 : 0;
              if (content == 2 && random() % 6 == 0) level = int(random() % 256);
              in.at<uint8_t>(y, x) = uint8_t(level);
            }
          cv::medianBlur(in, want, 3);
          cv::Mat got(height, width, CV_8UC1, cv::Scalar(7));
          std::vector<const uint8_t*> source;
          std::vector<uint8_t*> target;
          for (int y = 0; y < height; ++y) {
            source.push_back(in.ptr<uint8_t>(y));
            target.push_back(got.ptr<uint8_t>(y));
          }
          Median3x3(source.data(), target.data(), width, height);
          ASSERT_EQ(cv::countNonZero(got != want), 0) << width << " x " << height << " content " << content;
        }
      }
    }
  });
}

}  // namespace
