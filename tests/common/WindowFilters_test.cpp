#include "common/WindowFilters.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "VectorPaths.h"

namespace {

using view_synthesis::Max3x3;

std::vector<uint8_t*> rowsOf(cv::Mat& image) {
  std::vector<uint8_t*> rows;
  for (int y = 0; y < image.rows; ++y) rows.push_back(image.ptr<uint8_t>(y));
  return rows;
}

// The maximum against OpenCV's dilate on random pictures: full-range noise, few
// distinct levels (ties), and 0/255 masks, for odd sizes, single rows and
// columns and the tails of the 16 and 32 column blocks, on every vector path.
TEST(WindowFilters, MaximumMatchesOpenCvDilateWithItsBorder) {
  std::mt19937 random(17);
  testsupport::ForEachVectorPath([&] {
    for (const int width : {1, 2, 3, 4, 5, 9, 17, 18, 19, 31, 33, 34, 35, 49, 50, 64, 65, 66, 67, 99}) {
      for (const int height : {1, 2, 3, 7}) {
        for (const int levels : {256, 3, 2}) {
          cv::Mat source(height, width, CV_8UC1);
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
              const int level = int(random() % unsigned(levels));
              source.at<uint8_t>(y, x) = uint8_t(levels == 2 ? 255 * level : level);
            }
          cv::Mat widest(height, width, CV_8UC1), expectedMax;
          cv::dilate(source, expectedMax, cv::Mat());
          const std::vector<uint8_t*> sourceRows = rowsOf(source);
          Max3x3(sourceRows.data(), rowsOf(widest).data(), width, height);
          ASSERT_EQ(cv::norm(widest, expectedMax, cv::NORM_INF), 0.0) << width << " x " << height << ", " << levels;
        }
      }
    }
  });
}

}  // namespace
