// The window filters against OpenCV, borders included: the plain reference
// and the kernels this CPU runs (the table test holds every vector set to
// the reference).
#include "common/dsp/Dsp.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace view_synthesis::dsp;

std::vector<uint8_t*> rowsOf(cv::Mat& image) {
  std::vector<uint8_t*> rows;
  for (int y = 0; y < image.rows; ++y) rows.push_back(image.ptr<uint8_t>(y));
  return rows;
}

// Full-range noise, few distinct levels (ties), and 0/255 masks.
cv::Mat randomPicture(int width, int height, int levels, std::mt19937& random) {
  cv::Mat picture(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int level = int(random() % unsigned(levels));
      picture.at<uint8_t>(y, x) = uint8_t(levels == 2 ? 255 * level : level);
    }
  return picture;
}

// What OpenCV gives for each window filter, and the tables that must give it.
TEST(WindowFilters, MediansAndMaximumMatchOpenCvWithItsBorders) {
  std::mt19937 random(17);
  const KernelTable tables[] = {KernelsFor(VectorSet::kPlain), Kernels()};
  for (const int width : {1, 2, 3, 4, 5, 6, 9, 17, 18, 19, 31, 33, 34, 35, 36, 37, 49, 50, 64, 65, 66, 67, 68, 99}) {
    for (const int height : {1, 2, 3, 4, 7}) {
      for (const int levels : {256, 3, 2}) {
        cv::Mat source = randomPicture(width, height, levels, random);
        cv::Mat median3, median5, maximum;
        cv::medianBlur(source, median3, 3);
        cv::medianBlur(source, median5, 5);
        cv::dilate(source, maximum, cv::Mat());
        const std::vector<uint8_t*> sourceRows = rowsOf(source);
        for (const KernelTable& table : tables) {
          const struct {
            const char* name;
            PlaneFilter filter;
            const cv::Mat& expected;
          } filters[] = {{"median3x3", table.window.median3x3, median3},
                         {"median5x5", table.window.median5x5, median5},
                         {"max3x3", table.window.max3x3, maximum}};
          for (const auto& f : filters) {
            cv::Mat out(height, width, CV_8UC1, cv::Scalar(7));
            f.filter(sourceRows.data(), rowsOf(out).data(), width, height, 0, height);
            ASSERT_EQ(cv::norm(out, f.expected, cv::NORM_INF), 0.0)
                << f.name << " " << width << " x " << height << ", " << levels << " levels";
          }
          // The 5 x 5 median at the even columns of every rowStep-th row; the rest untouched.
          for (const int rowStep : {1, 2, 3}) {
            cv::Mat out(height, width, CV_8UC1, cv::Scalar(7));
            table.window.median5x5EvenColumns(sourceRows.data(), rowsOf(out).data(), width, height, rowStep, 0,
                                              (height + rowStep - 1) / rowStep);
            for (int y = 0; y < height; ++y)
              for (int x = 0; x < width; ++x) {
                const bool formed = y % rowStep == 0 && x % 2 == 0;
                ASSERT_EQ(out.at<uint8_t>(y, x), formed ? median5.at<uint8_t>(y, x) : 7)
                    << width << " x " << height << " step " << rowStep << " at " << y << "," << x;
              }
          }
        }
      }
    }
  }
}

// The whole-plane calls (the 5 x 5 ones in bands of rows in parallel) on a
// picture of many bands.
TEST(WindowFilters, WholePlanesMatchOpenCv) {
  std::mt19937 random(3);
  cv::Mat source = randomPicture(203, 97, 256, random);
  const std::vector<uint8_t*> sourceRows = rowsOf(source);
  cv::Mat median3, median5, maximum;
  cv::medianBlur(source, median3, 3);
  cv::medianBlur(source, median5, kDepthMedianAperture);
  cv::dilate(source, maximum, cv::Mat());
  cv::Mat out(source.size(), CV_8UC1);
  Median3x3(sourceRows.data(), rowsOf(out).data(), source.cols, source.rows);
  EXPECT_EQ(cv::norm(out, median3, cv::NORM_INF), 0.0);
  Median5x5(sourceRows.data(), rowsOf(out).data(), source.cols, source.rows);
  EXPECT_EQ(cv::norm(out, median5, cv::NORM_INF), 0.0);
  Max3x3(sourceRows.data(), rowsOf(out).data(), source.cols, source.rows);
  EXPECT_EQ(cv::norm(out, maximum, cv::NORM_INF), 0.0);
  out.setTo(7);
  Median5x5EvenColumns(sourceRows.data(), rowsOf(out).data(), source.cols, source.rows, 2);
  for (int y = 0; y < source.rows; y += 2)
    for (int x = 0; x < source.cols; x += 2) ASSERT_EQ(out.at<uint8_t>(y, x), median5.at<uint8_t>(y, x)) << y << "," << x;
}

}  // namespace
