// depthpack's MergeMedian: the final filter of the merge as an encoder choice.
#include "depthpack/MergeMedian.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/CIYuv.h"

namespace view_synthesis::depthpack {
namespace {

// A 16 x 12 map at level 20 with a near line two rows high (rows 5 and 6, level 200):
// a wire as the 5 x 5 median of the standard merge removes it.
std::unique_ptr<CIYuv> MapWithAThinLine() {
  auto map = MakePicture(12, 16, kYuv444);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) map->Row(0, y)[x] = uint8_t(y == 5 || y == 6 ? 200 : 20);
  return map;
}

TEST(MergeMedian, TheChoicesAreFiveThreeAndOne) {
  for (int aperture : {5, 3, 1}) EXPECT_TRUE(IsMergeMedianAperture(aperture)) << aperture;
  for (int aperture : {0, 2, 4, 7, -3}) EXPECT_FALSE(IsMergeMedianAperture(aperture)) << aperture;
  EXPECT_EQ(kDefaultMergeMedian, 5);
}

TEST(MergeMedian, ThreeKeepsALineTwoSamplesThinAndOneKeepsEverySample) {
  const auto map = MapWithAThinLine();
  map->Row(0, 2)[7] = 90;  // a single speck: the 3 x 3 median removes it, no median keeps it
  for (int aperture : {3, 1}) {
    SCOPED_TRACE(aperture);
    auto out = MakePicture(12, 16, kYuv444);
    ApplyMergeMedian(aperture, *map, *out);
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(out->Row(0, 5)[x], 200) << x;
      EXPECT_EQ(out->Row(0, 6)[x], 200) << x;
      EXPECT_EQ(out->Row(0, 9)[x], 20) << x;
    }
    EXPECT_EQ(out->Row(0, 2)[7], aperture == 1 ? 90 : 20);
  }
}

}  // namespace
}  // namespace view_synthesis::depthpack
