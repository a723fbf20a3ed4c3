#include "common/PageMapping.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "common/CIYuv.h"

namespace view_synthesis {
namespace {

// Mapping the pages keeps every byte, inside the listed spans and around
// them: spans that start and end inside pages, one shorter than a page, one
// across many pages, a picture's Y plane alone and an OpenCV image.
TEST(PageList, MapAllKeepsEveryByte) {
  std::vector<uint8_t> buffer(5 << 20);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 131 + 7);
  const std::vector<uint8_t> before = buffer;
  CIYuv picture(64, 96, kYuv420);
  picture.GetBuffer()[picture.GetLumaSize()] = 77;
  picture.GetBuffer()[picture.GetLumaSize() - 1] = 33;
  cv::Mat image(300, 400, CV_8UC3, cv::Scalar(1, 2, 3));

  PageList pages;
  pages.Add(buffer.data() + 1, 3);
  pages.Add(buffer.data() + 4000, 200);
  pages.Add(buffer.data() + 12345, (3 << 20) + 17);
  pages.Add(buffer.data() + buffer.size() - 1, 1);
  pages.Add(nullptr, 100);
  pages.Add(buffer.data(), 0);
  pages.AddPicture(&picture, true);
  pages.AddPicture(nullptr);
  pages.AddMat(image);
  EXPECT_EQ(pages.Bytes(), 3 + 200 + (3u << 20) + 17 + 1 + size_t(picture.GetLumaSize()) + 300 * 400 * 3);
  pages.MapAll();

  EXPECT_EQ(buffer, before);
  EXPECT_EQ(picture.GetBuffer()[picture.GetLumaSize()], 77);
  EXPECT_EQ(picture.GetBuffer()[picture.GetLumaSize() - 1], 33);
  EXPECT_EQ(cv::norm(image, cv::Mat(300, 400, CV_8UC3, cv::Scalar(1, 2, 3)), cv::NORM_INF), 0);
}

}  // namespace
}  // namespace view_synthesis
