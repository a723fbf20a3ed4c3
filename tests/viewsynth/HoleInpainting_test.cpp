/*
 * Compares InpaintHoles with OpenCV's inpainting of the whole picture, and checks the boxes
 * SeparateMaskRegions puts around the set pixels of a mask. The random trials take their masks
 * from one shared function, driven by an engine with a fixed seed. Adding, removing or reordering
 * a draw therefore shifts the masks that follow, and trial numbers from earlier failure messages
 * no longer match.
 */
#include "viewsynth/HoleInpainting.h"

#include <gtest/gtest.h>

#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

namespace {

using view_synthesis::viewsynth::InpaintHoles;
using view_synthesis::viewsynth::PixelBox;
using view_synthesis::viewsynth::SeparateMaskRegions;

// Masks of the kinds a synthesis leaves: thin vertical runs beside depth
// edges, scattered single pixels, blobs, holes at every border and regions at
// every distance from one another.
cv::Mat randomMask(std::mt19937& random, int rows, int cols) {
  cv::Mat mask(rows, cols, CV_8UC1, cv::Scalar(0));
  const int shapes = 1 + int(random() % 12);
  for (int i = 0; i < shapes; ++i) {
    const int x = int(random() % unsigned(cols));
    const int y = int(random() % unsigned(rows));
    switch (random() % 4) {
      case 0: cv::rectangle(mask, cv::Rect(x, y, 1 + int(random() % 3), 1 + int(random() % 30)), 255, -1); break;
      case 1: mask.at<uint8_t>(y, x) = 255; break;
      case 2: cv::circle(mask, cv::Point(x, y), 1 + int(random() % 6), 255, -1); break;
      default: {
        // Two small regions 1 ... 12 columns apart.
        const int gap = 1 + int(random() % 12);
        // The first region fills columns x and x + 1, so exactly gap empty columns lie between the
        // two: x = 10 and gap = 3 give columns 10-11 and 15-16. Drawing clips at the right border,
        // where the second region may vanish.
        cv::rectangle(mask, cv::Rect(x, y, 2, 3), 255, -1);
        cv::rectangle(mask, cv::Rect(x + 2 + gap, y, 2, 3), 255, -1);
      }
    }
  }
  if (random() % 3 == 0) mask.row(0).setTo(255);
  if (random() % 3 == 0) mask.col(cols - 1).setTo(255);
  return mask;
}

TEST(InpaintHoles, EqualsInpaintingTheWholePicture) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 120; ++trial) {
    const int rows = 8 + int(random() % 70);
    const int cols = 8 + int(random() % 90);
    cv::Mat image(rows, cols, CV_8UC3);
    // These pixels come from OpenCV's own generator, not from random, so the seed 11 fixes only
    // sizes and masks. The upper bound 256 is exclusive.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
    const cv::Mat mask = randomMask(random, rows, cols);

    cv::Mat whole;
    cv::inpaint(image, mask, whole, 1.0, cv::INPAINT_NS);
    cv::Mat byRegions = image.clone();
    InpaintHoles(byRegions, mask);
    ASSERT_EQ(cv::norm(whole, byRegions, cv::NORM_INF), 0.0) << "trial " << trial;
  }
}

TEST(InpaintHoles, LeavesAPictureWithoutHolesUnchanged) {
  cv::Mat image(10, 12, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat before = image.clone();
  InpaintHoles(image, cv::Mat(10, 12, CV_8UC1, cv::Scalar(0)));
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
}

TEST(SeparateMaskRegions, BoxesHoldEveryPixelAndKeepTheirDistance) {
  std::mt19937 random(5);
  const int gap = 8;
  for (int trial = 0; trial < 60; ++trial) {
    const cv::Mat mask = randomMask(random, 60, 80);
    const std::vector<PixelBox> boxes = SeparateMaskRegions(mask, gap);
    cv::Mat owner(mask.size(), CV_32SC1, cv::Scalar(-1));
    for (size_t b = 0; b < boxes.size(); ++b)
      for (int y = boxes[b].y0; y <= boxes[b].y1; ++y)
        for (int x = boxes[b].x0; x <= boxes[b].x1; ++x) {
          // A box may also cover unset pixels; only the set ones need a single owner.
          if (!mask.at<uint8_t>(y, x)) continue;
          ASSERT_EQ(owner.at<int>(y, x), -1) << "pixel in two boxes";
          owner.at<int>(y, x) = int(b);
        }
    for (int y = 0; y < mask.rows; ++y)
      for (int x = 0; x < mask.cols; ++x) {
        if (mask.at<uint8_t>(y, x)) {
          ASSERT_GE(owner.at<int>(y, x), 0) << "pixel in no box";
        }
      }
    for (size_t a = 0; a < boxes.size(); ++a)
      for (size_t b = a + 1; b < boxes.size(); ++b) {
        // Box corners are inclusive, hence the - 1: x1 = 4 and x0 = 13 leave 8 empty columns.
        // Overlapping ranges give a negative count, and enough distance along one axis suffices.
        const int columnsApart = std::max(boxes[b].x0 - boxes[a].x1, boxes[a].x0 - boxes[b].x1) - 1;
        const int rowsApart = std::max(boxes[b].y0 - boxes[a].y1, boxes[a].y0 - boxes[b].y1) - 1;
        EXPECT_TRUE(columnsApart >= gap || rowsApart >= gap) << "boxes " << a << ", " << b;
      }
  }
}

}  // namespace
